// The esxtop memory sample reader on arbitrary bytes: a figure can only come from a text that
// names its counter and has a value line (a field that begins with a line feed).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "core/host/qevEsxtopCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string csv(reinterpret_cast<const char*>(data), size);
  const qev::EsxtopMemory m = qev::parseEsxtopMemory(csv);
  const bool valueLine = csv.find(",\n") != std::string::npos || (!csv.empty() && csv[0] == '\n');
  if (m.totalMB != 0 && (!valueLine || csv.find("Machine MBytes") == std::string::npos)) abort();
  if (m.freeMB != 0 && (!valueLine || csv.find("\\Memory\\Free MBytes") == std::string::npos))
    abort();
  return 0;
}
