// qevLogFile: opening the files the daemon writes its logs into.
//
// The log locations come from the configuration and may lie in a folder that other users can
// write. A log file is therefore opened for appending only as a regular file named by the path
// itself: a symbolic link in the last component is refused (never followed), and so is anything
// that is not a regular file (a FIFO or a device is not even waited on). A file that does not
// exist is created with mode 0600. The main log, the debug log and the crash report's
// destination are opened this way.
//
// Thread-safety: a pure function of the file system; call it from any thread.
#ifndef QEV_FOUNDATION_QEVLOGFILE_H
#define QEV_FOUNDATION_QEVLOGFILE_H

#include <string>

#include "foundation/qevUniqueFd.h"

namespace qev {

// The open descriptor (write-only, append, close-on-exec), or an empty owner with errno set:
// ELOOP for a symbolic link, EINVAL for something other than a regular file.
UniqueFd openLogFile(const std::string& path);

// Writes all of text to fd (retrying short writes and EINTR); false on an error.
bool writeAll(int fd, const std::string& text);

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVLOGFILE_H
