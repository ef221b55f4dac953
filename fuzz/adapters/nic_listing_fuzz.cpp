// Fuzzes the Ethernet text rules with one input: as the host's interface listing, as the
// link-state listing, as the adapter detail query's output (firmware and cable lines, the status
// table) and as a speed column and a PCI id. Every row must have exactly ten fields, and a failed
// listing must leave no rows.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "adapters/nic/qevNICListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<qev::nic::Row> rows;
  qev::nic::ListingResult r = qev::nic::parseInterfaceListing(text, rows);
  if (r != qev::nic::ListingResult::kOk && !rows.empty()) abort();
  for (const auto& row : rows) {
    if (row.size() != qev::nic::kRowFields) abort();
    for (const auto& f : row)
      if (f.empty()) abort();
  }
  for (const auto& p : qev::nic::parseLinkStates(text))
    if (p.first.empty() || p.second.empty()) abort();

  std::string version, cable;
  std::string fw = qev::nic::linesContaining(text, "Firmware Version");
  if (!fw.empty()) qev::nic::firmwareVersionFrom(fw, version);
  std::string lines = qev::nic::linesContaining(text, "Cable ");
  if (!lines.empty()) qev::nic::cableTypeFrom(lines, cable);
  int status = qev::nic::adapterStatus(cable, rows.empty() ? text : rows[0][4]);
  if (status < 1 || status > 4) abort();
  qev::nic::stateForStatus(status);
  qev::nic::healthForStatus(status);

  int32_t speed = -1;
  qev::nic::parseSpeed(text, speed);
  if (speed < 0) abort();
  qev::nic::parseHexId(text);
  return 0;
}
