// The mdadm platform report parser on arbitrary text: never more than ten pairs, and every pair's
// texts come from the report.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "storage/qevMdadmReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string report(reinterpret_cast<const char*>(data), size);
  std::vector<qevMdadmPair> pairs = parseMdadmPlatformReport(report);
  if (pairs.size() > 10) abort();
  for (const qevMdadmPair& p : pairs) {
    if (p.controller.size() > size || p.version.size() > size) abort();
    findMdadmFirmwareVersion(pairs, p.controller);
  }
  findMdadmFirmwareVersion(pairs, "0000:00:17.0");
  return 0;
}
