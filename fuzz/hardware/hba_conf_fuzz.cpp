// Fuzz harness of the HBA library file reader: any bytes as the file text. Besides not crashing,
// every entry taken must be one the loader may open: a non-empty name of at most 63 characters
// and an absolute path of at most 255 characters made only of [A-Za-z0-9-./_]; the table rows are
// those entries in order, with refused rows (never loaded, no path) between them.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hardware/qevHbaConf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const qev::HbaConfEntry& e : qev::parseHbaConf(text)) {
    if (e.name.empty() || e.name.size() > qev::kHbaConfMaxName) abort();
    if (e.path.empty() || e.path[0] != '/' || e.path.size() > qev::kHbaConfMaxPath) abort();
    for (char c : e.path) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '/' || c == '_';
      if (!ok) abort();
    }
    if (text.find(e.path) == std::string::npos) abort();  // never pieced together
  }
  std::vector<qev::HbaConfEntry> libraries = qev::parseHbaConf(text);
  size_t next = 0;
  for (const qev::HbaConfEntry& row : qev::hbaConfRows(text)) {
    if (row.name.empty() || row.name.size() > qev::kHbaConfMaxName) abort();
    if (row.refused) {
      if (!row.path.empty()) abort();
      continue;
    }
    if (next >= libraries.size() || libraries[next].path != row.path) abort();
    ++next;
  }
  if (next != libraries.size()) abort();
  return 0;
}
