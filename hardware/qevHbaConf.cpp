/*
 * Turns the text of the library file into entries, line by line. forEachLine cuts the text at
 * newlines and passes each line to classifyHbaConfLine, which decides whether it takes a row.
 * parseHbaConf keeps only the loadable entries, while hbaConfRows keeps refused ones too, so only
 * its positions match the library table's rows.
 */
#include "hardware/qevHbaConf.h"

#include <string.h>

#include "foundation/qevFixedText.h"

namespace qev {
namespace {

bool pathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

}  // namespace

HbaConfLine classifyHbaConfLine(const std::string& raw, HbaConfEntry& entry) {
  // A line is a C text: it ends at an embedded NUL, as a line-by-line reader would see it.
  std::string line = fixedText(raw.data(), raw.size());
  if (line.empty() || line[0] == '#') return HbaConfLine::kSkipped;
  // A TAB wins even when a blank comes first, so a name may hold blanks: "my lib<TAB>/opt/a.so"
  // gives the name "my lib".
  size_t sep = line.find('\t');
  if (sep == std::string::npos) sep = line.find(' ');
  if (sep == std::string::npos || sep == 0) return HbaConfLine::kSkipped;
  size_t start = line.find_first_not_of(" \t", sep + 1);
  if (start == std::string::npos) return HbaConfLine::kSkipped;
  // The path stops at the first other character, so the carriage return of a "\r\n" line end drops
  // off.
  size_t end = start;
  while (end < line.size() && pathChar(line[end])) ++end;
  if (end == start) return HbaConfLine::kSkipped;
  std::string path = line.substr(start, end - start);
  entry.name = line.substr(0, sep < kHbaConfMaxName ? sep : kHbaConfMaxName);
  if (path[0] != '/' || path.size() > kHbaConfMaxPath) {
    entry.path.clear();
    entry.refused = true;
    return HbaConfLine::kRefused;
  }
  entry.path = path;
  entry.refused = false;
  return HbaConfLine::kLibrary;
}

bool parseHbaConfLine(const std::string& raw, HbaConfEntry& entry) {
  // Works on a local entry because a refused line also fills its entry; the caller's stays
  // unchanged on false.
  HbaConfEntry e;
  if (classifyHbaConfLine(raw, e) != HbaConfLine::kLibrary) return false;
  entry = e;
  return true;
}

namespace {

// Every line of text that is not too long, with its classification.
template <typename Fn>
void forEachLine(const std::string& text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // Too long a line is dropped, but pos still moves past its newline.
    if (end - pos <= kHbaConfMaxLine) {
      HbaConfEntry e;
      HbaConfLine kind = classifyHbaConfLine(text.substr(pos, end - pos), e);
      if (kind != HbaConfLine::kSkipped) fn(kind, std::move(e));
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

}  // namespace

std::vector<HbaConfEntry> parseHbaConf(const std::string& text) {
  std::vector<HbaConfEntry> entries;
  forEachLine(text, [&](HbaConfLine kind, HbaConfEntry e) {
    if (kind == HbaConfLine::kLibrary) entries.push_back(std::move(e));
  });
  return entries;
}

std::vector<HbaConfEntry> hbaConfRows(const std::string& text) {
  std::vector<HbaConfEntry> rows;
  forEachLine(text, [&](HbaConfLine, HbaConfEntry e) { rows.push_back(std::move(e)); });
  return rows;
}

}  // namespace qev
