// The mdadm platform report parser.
#include "storage/qevMdadmReport.h"

// Pairs each version line of a report with the next controller line and finds a version by PCI
// address. The parser waits for the two kinds of line in turn, so a second version before a
// controller is ignored and a trailing version without one is dropped.
std::vector<qevMdadmPair> parseMdadmPlatformReport(const std::string& report, size_t maxPairs) {
  static const std::string kVersion = "Version : ";
  static const std::string kController = "Controller : ";
  std::vector<qevMdadmPair> pairs;
  bool wantVersion = true;
  std::string pending;
  size_t start = 0;
  while (start <= report.size() && pairs.size() < maxPairs) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    if (wantVersion) {
      size_t at = line.find(kVersion);
      if (at != std::string::npos) {
        pending = line.substr(at + kVersion.size());
        wantVersion = false;
      }
    } else {
      size_t at = line.find(kController);
      if (at != std::string::npos) {
        pairs.push_back({line.substr(at + kController.size()), pending});
        wantVersion = true;
      }
    }
    start = end + 1;
  }
  return pairs;
}

const char* findMdadmFirmwareVersion(const std::vector<qevMdadmPair>& pairs,
                                     const std::string& pciAddress) {
  // The address may stand anywhere in the controller text, and the first match wins.
  for (const qevMdadmPair& p : pairs)
    if (p.controller.find(pciAddress) != std::string::npos) return p.version.c_str();
  return nullptr;
}
