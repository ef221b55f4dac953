/*
 * Turns captured command output into rows, pairs, codes and numbers without keeping state. The two
 * listing parsers cut text into lines and lines into words, and skip two heading lines by index.
 * For the detail query, linesContaining narrows the text first, and the firmware and cable readers
 * take what follows the first colon of that result. adapterStatus reduces cable and link texts to
 * a code that stateForStatus and healthForStatus turn into texts, so a new code must be handled in
 * all three.
 */
#include "adapters/nic/qevNICListing.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <climits>

#include "storage/qevResourceStatus.h"

namespace qev {
namespace nic {
namespace {

// The set is spelled out so that the result depends on no locale and a negative char is harmless,
// unlike with isspace.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Trailing blanks leave i equal to start at the line's end; the test keeps that empty word
    // out.
    if (i > start) w.push_back(line.substr(start, i - start));
  }
  return w;
}

// The lines of text, each without its "\n"; a final "\n" ends the last line and starts none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

}  // namespace

ListingResult parseInterfaceListing(const std::string& text, std::vector<Row>& rows) {
  rows.clear();
  std::vector<std::string> all = lines(text);
  for (size_t n = 0; n < all.size(); ++n) {
    if (n == 0) {
      if (all[0].find("Name") == std::string::npos) return ListingResult::kNoHeader;
      continue;
    }
    if (n == 1) continue;
    std::vector<std::string> w = words(all[n]);
    if (w.size() < kRowFields) {
      rows.clear();
      return ListingResult::kShortRow;
    }
    // With twelve words, words 0 to 8 become fields of their own and words 9 to 11 share the
    // tenth.
    Row row(w.begin(), w.begin() + (kRowFields - 1));
    std::string last = w[kRowFields - 1];
    for (size_t i = kRowFields; i < w.size(); ++i) last += " " + w[i];
    row.push_back(last);
    rows.push_back(std::move(row));
  }
  return ListingResult::kOk;
}

std::vector<std::pair<std::string, std::string>> parseLinkStates(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> all = lines(text);
  for (size_t n = 2; n < all.size(); ++n) {
    std::vector<std::string> w = words(all[n]);
    if (w.size() == 2) pairs.emplace_back(w[0], w[1]);
  }
  return pairs;
}

std::string linesContaining(const std::string& text, const std::string& needle) {
  std::string out;
  for (const std::string& l : lines(text)) {
    if (l.find(needle) != std::string::npos) out += l + "\n";
  }
  return out;
}

bool firmwareVersionFrom(const std::string& out, std::string& version) {
  size_t colon = out.find(':');
  if (colon == std::string::npos) return false;
  // Skips the colon and one character after it, unchecked: in "Version: 1.2" the colon is at 7 and
  // the value starts at 9.
  size_t start = colon + 2;
  // A text ending at its colon puts start past the end, where substr would throw.
  if (start >= out.size()) {
    version.clear();
    return true;
  }
  size_t end = out.find('\n', start);
  version = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool cableTypeFrom(const std::string& out, std::string& cable) {
  size_t colon = out.find(':');
  if (colon == std::string::npos) return false;
  size_t start = colon + 2;
  cable = start >= out.size() ? std::string() : out.substr(start);
  return true;
}

int adapterStatus(const std::string& cableType, const std::string& linkStatus) {
  // cableTypeFrom keeps the line end, so a cable text of just "\n" must count as none.
  bool cable = cableType.find_first_not_of(" \n") != std::string::npos;
  const char* link = linkStatus.c_str();
  if (strcasecmp(link, "down") == 0) return 3;
  if (strcasecmp(link, "unknown") == 0) return 2;
  // Reached only for other link words, so a cable never overrides "down" or "unknown".
  if (cable || strcasecmp(link, "up") == 0) return 1;
  return 4;
}

std::string stateForStatus(int status) {
  switch (status) {
    case 1:
      return qevResourceStateMap[QEV_STATE_RUNNING];
    case 2:
      return qevResourceStateMap[QEV_STATE_FAILED];
    case 3:
      return qevResourceStateMap[QEV_STATE_DOWN];
    default:
      return qevResourceStateMap[QEV_STATE_OTHER];
  }
}

std::string healthForStatus(int status) {
  switch (status) {
    case 1:
      return qevResourceHealthMap[QEV_HEALTH_OK];
    case 2:
      return qevResourceHealthMap[QEV_HEALTH_CRITICAL];
    default:
      return qevResourceHealthMap[QEV_HEALTH_UNKNOWN];
  }
}

bool parseSpeed(const std::string& column, int32_t& speed) {
  speed = 0;
  const char* start = column.c_str();
  char* end = nullptr;
  // strtoll sets errno only on failure; a stale ERANGE would reject a good number.
  errno = 0;
  long long v = strtoll(start, &end, 10);
  // long long is wider than the result: 3000000000 parses without ERANGE and is refused here.
  if (end == start || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
  speed = v < 0 ? 0 : static_cast<int32_t>(v);
  return true;
}

int32_t parseHexId(const std::string& text) {
  unsigned int v = 0;
  if (sscanf(text.c_str(), "%x", &v) != 1) return -1;
  // "8086" gives 32902.
  return static_cast<int32_t>(v);
}

}  // namespace nic
}  // namespace qev
