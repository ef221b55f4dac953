// Fuzzes the PCI list readers: the id-line reader behind get_vendor_device and
// get_subvendor_subdevice, and the topology reader behind the Fibre Channel info map.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/qevUtilsParse.h"

// Runs the input through four parsers directly, without files or commands, and traps when a result
// breaks its rule. Each parser gets the same unmodified bytes, so the checks are independent of
// each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  for (const std::string& piece : qev::parse::fgetsChunks(input)) {
    // The limit of 511 is what fgets can store in a 512-byte buffer beside the terminating NUL.
    if (piece.empty() || piece.size() > 511) __builtin_trap();
  }
  std::pair<std::string, std::string> ids;
  size_t others = 0;
  qev::parse::pciIdLines(input, "SubVendor ID", "SubDevice ID", ids,
                         [&](const std::string&) { ++others; });
  if (ids.first.size() > 510 || ids.second.size() > 510) __builtin_trap();

  std::istringstream in(input);
  std::map<std::string, std::pair<std::string, std::string>> topology;
  qev::parse::fcTopology(in, topology);
  // Each topology entry must repeat its own key as its second text, beside a non-empty first one.
  for (const auto& [name, entry] : topology) {
    if (name.empty() || name[0] != 'v' || entry.first.empty() || entry.second != name)
      __builtin_trap();
  }

  // Only accepted texts are checked: none may hold a quote, blank, slash or shell operator.
  if (qev::parse::isPciAddressText(input) &&
      input.find_first_of("'\"/ ;$`\\|&()<>\n") != std::string::npos)
    __builtin_trap();
  return 0;
}
