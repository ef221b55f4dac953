/*
 * Holds one process-wide interface pointer that starts at an object forwarding both calls to
 * ioctl; sgIo() loads it afresh, so a replacement counts from the next call.
 */
#include "hardware/qevSgIo.h"

#include <sys/ioctl.h>

#include <atomic>

namespace qev {
namespace {

class RealSgIo : public ISgIo {
 public:
  int submit(int fd, sg_io_hdr_t* hdr) override { return ::ioctl(fd, SG_IO, hdr); }
  int control(int fd, unsigned long code, void* buffer) override {
    return ::ioctl(fd, code, buffer);
  }
};

RealSgIo gRealSgIo;
std::atomic<ISgIo*> gSgIo{&gRealSgIo};

}  // namespace

ISgIo& sgIo() {
  return *gSgIo.load(std::memory_order_acquire);
}

namespace testing {
ISgIo* setSgIo(ISgIo* io) {
  return gSgIo.exchange(io != nullptr ? io : &gRealSgIo, std::memory_order_acq_rel);
}
}  // namespace testing

}  // namespace qev
