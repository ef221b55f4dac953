// qevUniqueFd: the owner of one file descriptor.
//
// Closes the descriptor exactly once, when the owner is destroyed or reset, on every path out of
// a function. Move-only; release() hands the descriptor back to the caller's own care. close(2)
// is never retried after EINTR (Linux has already freed the number).
//
// Thread-safety: an owner is used by one thread at a time; the descriptor itself may be read by
// others through get() as long as the owner outlives them.
#ifndef QEV_FOUNDATION_QEVUNIQUEFD_H
#define QEV_FOUNDATION_QEVUNIQUEFD_H

#include <unistd.h>

namespace qev {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVUNIQUEFD_H
