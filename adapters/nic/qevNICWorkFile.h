// qevNICWorkFile: the Ethernet code's working files in the install's "tmp" folder.
//
// That folder is the daemon's own; the files are opened without following a symbolic link at
// their path (O_NOFOLLOW), so a link left there never redirects a read or a write.
//
// Thread-safety: no state; the callers keep one thread per file.
#ifndef QEV_ADAPTERS_NIC_QEVNICWORKFILE_H
#define QEV_ADAPTERS_NIC_QEVNICWORKFILE_H

#include <string>

namespace qev {
namespace nic {

// The whole file into text; false when it cannot be opened or read.
bool readWorkFile(const std::string& path, std::string& text);
// Writes text into the file, created with mode 0600 when missing, emptied first; false on failure.
bool writeWorkFile(const std::string& path, const std::string& text);

}  // namespace nic
}  // namespace qev

#endif  // QEV_ADAPTERS_NIC_QEVNICWORKFILE_H
