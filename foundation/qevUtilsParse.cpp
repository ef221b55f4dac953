/*
 * Extracts fields, ID pairs and Fibre Channel name maps from command text by searching for fixed
 * labels and taking what follows a colon. The three listing readers share one scheme: the first
 * line decides whether the input is accepted, then values gather in local variables until a pair
 * or block is complete. Results are added to the caller's map without clearing it, so earlier
 * entries stay unless a key repeats.
 */
#include "foundation/qevUtilsParse.h"

#include <string.h>

#include <utility>

namespace qev {
namespace parse {
namespace {

// The part of the line that starts two characters after its first ':' ("" when the line ends
// before that position).
std::string afterColonBlank(const std::string& line) {
  size_t colon = line.find(':');
  // substr throws when its start lies past the end, hence the length test. "Adapter:" has 8
  // characters and 7 + 2 > 8 gives "", while "Adapter: vmhba0" gives "vmhba0".
  if (colon == std::string::npos || colon + 2 > line.size()) return "";
  return line.substr(colon + 2);
}

}  // namespace

// Squeezing first means no blank is left around the value: " Version: 8.0.1\n" becomes
// "Version:8.0.1" and then "8.0.1".
std::string osField(const std::string& output) {
  std::string squeezed;
  squeezed.reserve(output.size());
  for (char c : output) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    squeezed.push_back(c);
  }
  size_t colon = squeezed.find(':');
  return colon == std::string::npos ? squeezed : squeezed.substr(colon + 1);
}

std::vector<std::string> fgetsChunks(const std::string& output) {
  std::vector<std::string> chunks;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t end = nl == std::string::npos ? output.size() : nl + 1;
    // A 600-character line comes out as pieces of 511 and 89 characters, so a label may be missing
    // from the second piece.
    if (end - pos > 511) end = pos + 511;
    chunks.push_back(output.substr(pos, end - pos));
    pos = end;
  }
  return chunks;
}

void pciIdLines(const std::string& output, const std::string& key1, const std::string& key2,
                std::pair<std::string, std::string>& ids,
                const std::function<void(const std::string&)>& onOther) {
  for (const std::string& piece : fgetsChunks(output)) {
    std::string* target = nullptr;
    // These are case-sensitive substring tests, so "Vendor ID" also matches inside "SubVendor ID";
    // callers have to filter such lines out beforehand.
    if (piece.find(key1) != std::string::npos)
      target = &ids.first;
    else if (piece.find(key2) != std::string::npos)
      target = &ids.second;
    if (target == nullptr) {
      if (onOther) onOther(piece);
      continue;
    }
    // A matching piece without a colon still counts as a match and sets the value to empty.
    size_t colon = piece.find(':');
    *target = colon == std::string::npos ? std::string() : piece.substr(colon + 1);
  }
}

bool fcTopology(std::istream& in, std::map<std::string, std::pair<std::string, std::string>>& map) {
  std::string address, name, line;
  bool reset = false, first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      // Only the first line is checked; an input without lines never gets here and returns true
      // with the map unchanged.
      if (line.find("Address: ") == std::string::npos) return false;
    }
    // The previous line completed a pair. Dropping it keeps a later name line from being stored
    // with the old address.
    if (reset) {
      address.clear();
      name.clear();
    }
    if (line.find("Address: ") != std::string::npos) {
      address = afterColonBlank(line);
      name.clear();  // a new device: never pair its address with an earlier device's name
    }
    if (line.find("VMkernel Name:") != std::string::npos) {
      // The search is for a blank followed by a lower-case 'v', so "VMkernel Name: vmhba2" yields
      // "vmhba2" and the capital V of the label cannot match.
      size_t v = line.find(" v");
      if (v != std::string::npos) name = line.substr(v + 1);
    }
    if (!address.empty() && !name.empty()) {
      map[name] = std::make_pair(address, name);
      reset = true;
    } else {
      reset = false;
    }
  }
  return true;
}

bool fcNames(std::istream& in, const std::function<bool(const std::string&)>& known,
             std::map<std::string, std::string>& map) {
  std::string adapter, node, line;
  bool reset = false, first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.find("Adapter: ") == std::string::npos) return false;
    }
    if (reset) {
      adapter.clear();
      node.clear();
    }
    if (line.find("Adapter: ") != std::string::npos) {
      adapter = afterColonBlank(line);
      node.clear();  // a new adapter: never pair it with an earlier adapter's node name
    }
    if (line.find("Node Name:") != std::string::npos) node = afterColonBlank(line);
    reset = false;
    if (!adapter.empty() && !node.empty()) {
      if (known(adapter)) map[node] = adapter;
      reset = true;  // completed or refused: the next pair starts afresh
    }
  }
  return true;
}

bool fcPortNames(std::istream& in, const std::function<bool(const std::string&)>& known,
                 std::map<std::pair<std::string, std::string>, std::string>& map) {
  std::string adapter, node, port, line;
  // Stores the gathered block if it is complete and its adapter is known, then clears all three
  // values. On the first "Adapter: " line they are still empty, so nothing is stored.
  auto endBlock = [&] {
    if (!adapter.empty() && !node.empty() && !port.empty() && known(adapter))
      map[{node, port}] = adapter;
    adapter.clear();
    node.clear();
    port.clear();
  };
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.find("Adapter: ") == std::string::npos) return false;
    }
    if (line.find("Adapter: ") != std::string::npos) {
      endBlock();
      adapter = afterColonBlank(line);
    } else if (line.find("Node Name:") != std::string::npos) {
      node = afterColonBlank(line);
    } else if (line.find("Port Name:") != std::string::npos) {
      port = afterColonBlank(line);
    }
  }
  // No further "Adapter: " line follows the last block, so it has to be closed here.
  endBlock();
  return true;
}

bool geoIDGroups(const char* text, const char* shape, std::vector<std::string>& groups) {
  const size_t n = strlen(shape);
  // Equal lengths let the loops below index text and shape with the same i. Shape "##-#" accepts
  // "12-3" and yields the groups "12" and "3".
  if (strlen(text) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  std::vector<std::string> found;
  for (size_t i = 0; i < n;) {
    if (shape[i] != '#') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n && shape[i] == '#') ++i;
    found.emplace_back(text + start, i - start);
  }
  groups = std::move(found);
  return true;
}

bool isPciAddressText(const std::string& text) {
  // Without this test an empty text would pass, because find_first_not_of finds nothing in it.
  if (text.empty()) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

}  // namespace parse
}  // namespace qev
