// IIPMIDevice: the seam between the IPMI transport and the Linux IPMI driver's character device.
//
// The transport (core/ipmi/IPMIUtils.h) never calls open/ioctl/poll/close on the device itself;
// it calls ipmi::device(). The production default opens the path read-write (close-on-exec),
// sends with IPMICTL_SEND_COMMAND, waits with poll, receives with IPMICTL_RECEIVE_MSG_TRUNC and
// closes the descriptor. Unit tests install an in-process controller (tests/support/fake_ipmi.h).
//
// Thread-safety: device() may be called from any thread; the default device keeps no state.
// setDevice() is meant for tests, before the threads under test start and after they have been
// joined; it swaps an atomic pointer and returns the previous one.
#ifndef QEV_CORE_IPMI_IPMIDEVICE_H
#define QEV_CORE_IPMI_IPMIDEVICE_H

#include <linux/ipmi.h>

namespace ipmi {

class IIPMIDevice {
 public:
  virtual ~IIPMIDevice() = default;
  // Opens the device read-write; the descriptor, or -1 with errno set.
  virtual int open(const char* path) = 0;
  // IPMICTL_SEND_COMMAND: 0 when the driver took the request, else a negative value, errno set.
  virtual int send(int fd, ipmi_req& req) = 0;
  // Waits until fd is readable or timeoutMillis have passed: 1 readable, 0 time-out, -1 failure.
  virtual int wait(int fd, int timeoutMillis) = 0;
  // IPMICTL_RECEIVE_MSG_TRUNC into the caller's buffers (recv.addr, recv.msg.data with their
  // sizes); fills recv and returns 0, or returns a negative value with errno set.
  virtual int receive(int fd, ipmi_recv& recv) = 0;
  virtual void close(int fd) = 0;
};

IIPMIDevice& device();
IIPMIDevice* setDevice(IIPMIDevice* d);  // nullptr restores the real device

}  // namespace ipmi

#endif  // QEV_CORE_IPMI_IPMIDEVICE_H
