#include "hardware/qevHbaConf.h"

#include <string.h>

namespace qev {
namespace {

bool pathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

}  // namespace

bool parseHbaConfLine(const std::string& raw, HbaConfEntry& entry) {
  // A line is a C text: it ends at an embedded NUL, as a line-by-line reader would see it.
  std::string line = raw.substr(0, strnlen(raw.data(), raw.size()));
  if (line.empty() || line[0] == '#') return false;
  size_t sep = line.find('\t');
  if (sep == std::string::npos) sep = line.find(' ');
  if (sep == std::string::npos || sep == 0) return false;
  size_t start = line.find_first_not_of(" \t", sep + 1);
  if (start == std::string::npos) return false;
  size_t end = start;
  while (end < line.size() && pathChar(line[end])) ++end;
  if (end == start) return false;
  std::string path = line.substr(start, end - start);
  if (path[0] != '/' || path.size() > kHbaConfMaxPath) return false;
  entry.name = line.substr(0, sep < kHbaConfMaxName ? sep : kHbaConfMaxName);
  entry.path = path;
  return true;
}

std::vector<HbaConfEntry> parseHbaConf(const std::string& text) {
  std::vector<HbaConfEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end - pos <= kHbaConfMaxLine) {
      HbaConfEntry e;
      if (parseHbaConfLine(text.substr(pos, end - pos), e)) entries.push_back(std::move(e));
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return entries;
}

}  // namespace qev
