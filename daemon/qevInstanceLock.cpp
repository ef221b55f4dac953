// The daemon's single-instance lock. See qevInstanceLock.h.
#include "daemon/qevInstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/qevUniqueFd.h"

namespace qevexec {

InstanceLock acquireInstanceLock(const std::string& path) {
  qev::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return InstanceLock::kUnavailable;
  int r;
  do {
    r = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno == EWOULDBLOCK ? InstanceLock::kHeld : InstanceLock::kUnavailable;
  // Held for the life of the process: the descriptor is never closed.
  fd.release();
  return InstanceLock::kAcquired;
}

}  // namespace qevexec
