/*
 * Walks the text once, field by field: header fields fix the two column numbers, then value fields
 * in those columns supply the figures.
 */
#include "core/host/qevEsxtopCsv.h"

#include <stdio.h>

namespace qev {

EsxtopMemory parseEsxtopMemory(const std::string& csv) {
  EsxtopMemory m;
  size_t n = 0, totalCol = 0, freeCol = 0;
  bool values = false;
  size_t pos = 0;
  while (pos < csv.size()) {
    size_t comma = csv.find(',', pos);
    size_t end = comma == std::string::npos ? csv.size() : comma + 1;
    std::string field = csv.substr(pos, end - pos);
    pos = end;
    ++n;
    if (!values) {
      if (!field.empty() && field[0] == '\n') {
        // The time stamp counts as field 1, like the header's first field, so both lines number
        // alike.
        n = 1;
        values = true;
        continue;
      }
      if (field.find("Machine MBytes") != std::string::npos) totalCol = n;
      if (field.find("\\Memory\\Free MBytes") != std::string::npos) freeCol = n;
      continue;
    }
    long v;
    // Numbering starts at 1, so a column still at 0 matches nothing.
    if (n == totalCol && sscanf(field.c_str(), "\"%ld", &v) == 1) m.totalMB = v;
    if (n == freeCol && sscanf(field.c_str(), "\"%ld", &v) == 1) m.freeMB = v;
  }
  return m;
}

}  // namespace qev
