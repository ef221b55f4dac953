// qevNICSocketIo: the one seam between the Ethernet interface queries and the kernel's network
// socket requests.
//
// The MAC-address and driver-information queries (NICPhysicalAdapter.h) open their IPv4 datagram
// socket through qev::nic::socketIo().open() and issue SIOCGIFHWADDR and SIOCETHTOOL through
// qev::nic::socketIo().request(); the production defaults are socket(2) and ioctl(2). Unit tests
// install a fake (tests/support/nic_socket_fakes.h) that answers from a table of interfaces, so
// the queries and their failure paths run without a network namespace.
//
// The descriptor open() returns belongs to the caller, which holds it in a qev::UniqueFd; a fake
// therefore returns a real descriptor of its own.
//
// Thread-safety: socketIo() may be called from any thread; the real implementation keeps no state.
// setNicSocketIo() is for tests, before the threads under test start and after they have been
// joined; it swaps an atomic pointer and returns the previous one.
#ifndef QEV_ADAPTERS_NIC_QEVNICSOCKETIO_H
#define QEV_ADAPTERS_NIC_QEVNICSOCKETIO_H

#include <net/if.h>

namespace qev {
namespace nic {

class ISocketIo {
 public:
  virtual ~ISocketIo() = default;
  // socket(domain, type, protocol): a new descriptor, or -1 with errno set.
  virtual int open(int domain, int type, int protocol) = 0;
  // One interface request with the given code on the socket, ioctl(fd, code, req): 0, or -1 with
  // errno set. The kernel fills req (or the record its data field points at) on success.
  virtual int request(int fd, unsigned long code, ifreq* req) = 0;
};

ISocketIo& socketIo();

}  // namespace nic

namespace testing {
// Installs io (nullptr restores the real socket calls) and returns the previous one.
nic::ISocketIo* setNicSocketIo(nic::ISocketIo* io);
}  // namespace testing

}  // namespace qev

#endif  // QEV_ADAPTERS_NIC_QEVNICSOCKETIO_H
