/*
 * Both functions loop over one descriptor until the whole text has moved, retrying calls that a
 * signal interrupts.
 */
#include "adapters/nic/qevNICWorkFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/qevUniqueFd.h"

namespace qev {
namespace nic {

bool readWorkFile(const std::string& path, std::string& text) {
  text.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      // Chunks read before the error stay in text, so its content counts only when the result is
      // true.
      return false;
    }
  }
}

bool writeWorkFile(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  size_t done = 0;
  // Empty text skips the loop and leaves an empty file.
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be short: 4096 of 10000 bytes taken leaves 5904 for the next pass.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace nic
}  // namespace qev
