/*
 * Routes socket and ioctl calls through a replaceable object, which makes the real system calls
 * until setNicSocketIo swaps in another.
 */
#include "adapters/nic/qevNICSocketIo.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>

namespace qev {
namespace nic {
namespace {

class RealSocketIo : public ISocketIo {
 public:
  int open(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
  int request(int fd, unsigned long code, ifreq* req) override { return ::ioctl(fd, code, req); }
};

RealSocketIo gRealSocketIo;
std::atomic<ISocketIo*> gSocketIo{&gRealSocketIo};

}  // namespace

ISocketIo& socketIo() {
  return *gSocketIo.load(std::memory_order_acquire);
}

}  // namespace nic

namespace testing {
// Returns the object in use before, so a test can restore it; null selects the real one. The
// pointer is not owned.
nic::ISocketIo* setNicSocketIo(nic::ISocketIo* io) {
  return nic::gSocketIo.exchange(io != nullptr ? io : &nic::gRealSocketIo,
                                 std::memory_order_acq_rel);
}
}  // namespace testing

}  // namespace qev
