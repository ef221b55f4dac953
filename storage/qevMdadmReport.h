// qevMdadmReport: the parser of the platform report of "mdadm --detail-platform" as filtered to
// its "Version : " and "Controller : " lines.
//
// The report is cut into lines at "\n" and walked with two states: looking for a version (a line
// containing "Version : " makes the rest of that line the pending version), then looking for a
// controller (a line containing "Controller : " adds the pair (rest of that line, pending version)
// and the walk looks for a version again; further version lines are skipped meanwhile). The walk
// stops after maxPairs pairs. So each version belongs to the first controller line after it.
//
// Thread-safety: pure function.
#ifndef QEV_STORAGE_QEVMDADMREPORT_H
#define QEV_STORAGE_QEVMDADMREPORT_H

#include <cstddef>
#include <string>
#include <vector>

struct qevMdadmPair {
  std::string controller;  // the text after "Controller : "
  std::string version;     // the text after "Version : "
};

std::vector<qevMdadmPair> parseMdadmPlatformReport(const std::string& report, size_t maxPairs = 10);

// The version of the first pair whose controller text contains pciAddress, or null (pointing into
// pairs, valid while pairs is unchanged).
const char* findMdadmFirmwareVersion(const std::vector<qevMdadmPair>& pairs,
                                     const std::string& pciAddress);

#endif  // QEV_STORAGE_QEVMDADMREPORT_H
