// qevStateFile: the start/stop state file, shared by the job manager (start and stop records) and
// the host manager's boot logic (boot events, "last_start"), and the crash-safe rewrite of small
// line files.
//
// The state file is qev::layout().startupPrefix + "QEVStartStop.txt" ("/opt/yoxqev/vital/yox"
// + ...), lines "<key> <value>\n" with the keys "current_start", "last_start" and "last_stop"
// (seconds since the epoch, or 0). Every rewrite goes through "QEVStartStoptmp.txt" beside it.
//
// replaceFileAtomically writes lines (each followed by "\n") to tmpPath, checks every write,
// flushes the data to the disk, then renames tmpPath over path; on any failure path is left as it
// was and tmpPath is removed, so path always holds either the old or the new content.
// readLines reads every line of path without its newline; false when it cannot be opened or read.
//
// Thread-safety: plain functions without shared state; callers serialise writers of one file (the
// job manager writes on the main thread, the boot logic once on the host thread).
#ifndef QEV_CORE_QEVSTATEFILE_H
#define QEV_CORE_QEVSTATEFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qev {

bool replaceFileAtomically(const std::string& path, const std::string& tmpPath,
                           const std::vector<std::string>& lines);
bool readLines(const std::string& path, std::vector<std::string>& lines);

namespace startStop {

constexpr const char kCurrentStart[] = "current_start";
constexpr const char kLastStart[] = "last_start";
constexpr const char kLastStop[] = "last_stop";

// The state file and its temporary file.
std::string path();
std::string tmpPath();
// One line without its newline: "<key> <value>".
std::string entry(const char* key, int64_t value);
// readLines of the state file.
bool read(std::vector<std::string>& lines);
// replaceFileAtomically of the state file through its temporary file.
bool rewrite(const std::vector<std::string>& lines);

}  // namespace startStop
}  // namespace qev

#endif  // QEV_CORE_QEVSTATEFILE_H
