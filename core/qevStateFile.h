// qevStateFile: crash-safe rewrite of the small line files of the service core (the start/stop
// state file).
//
// replaceFileAtomically writes lines (each followed by "\n") to tmpPath, checks every write,
// flushes the data to the disk, then renames tmpPath over path; on any failure path is left as it
// was and tmpPath is removed, so path always holds either the old or the new content.
// readLines reads every line of path without its newline; false when it cannot be opened or read.
//
// Thread-safety: plain functions without shared state; callers serialise writers of one file.
#ifndef QEV_CORE_QEVSTATEFILE_H
#define QEV_CORE_QEVSTATEFILE_H

#include <string>
#include <vector>

namespace qev {

bool replaceFileAtomically(const std::string& path, const std::string& tmpPath,
                           const std::vector<std::string>& lines);
bool readLines(const std::string& path, std::vector<std::string>& lines);

}  // namespace qev

#endif  // QEV_CORE_QEVSTATEFILE_H
