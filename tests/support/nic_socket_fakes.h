// FakeNicSockets: the kernel's network socket requests as a table of interfaces, for the Ethernet
// interface-query tests.
//
// open() hands out a real descriptor (of /dev/null), so the code under test owns and closes it as
// it would a socket; openErrno makes it fail instead. request() answers SIOCGIFHWADDR with the
// interface's MAC bytes and SIOCETHTOOL (ETHTOOL_GDRVINFO) with its firmware and bus texts,
// copied into the driver record's fixed fields without a terminator when they fill them; an
// unknown name fails with ENODEV, requestErrno fails every request. Every socket opened and every
// request is recorded for the test to check. ScopedNicSockets installs a fake and restores the
// real socket calls.
//
// Thread-safety: one thread at a time, like the queries it serves.
#ifndef QEV_TESTS_SUPPORT_NIC_SOCKET_FAKES_H
#define QEV_TESTS_SUPPORT_NIC_SOCKET_FAKES_H

#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <string.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adapters/nic/qevNICSocketIo.h"
#include "support/scoped.h"

namespace qevtest {

class FakeNicSockets : public qev::nic::ISocketIo {
 public:
  struct Interface {
    std::array<uint8_t, 6> mac;
    std::string firmware;
    std::string bus;
  };
  struct Socket {
    int fd, domain, type, protocol;
  };
  struct Call {
    int fd;
    unsigned long code;
    std::string name;  // the request's name field up to its terminator
    int family;        // MAC request: the address family set before the request
    uint32_t command;  // driver request: the record's command
  };

  std::map<std::string, Interface> interfaces;
  int openErrno = 0;
  int requestErrno = 0;
  std::vector<Socket> sockets;
  std::vector<Call> calls;

  int open(int domain, int type, int protocol) override {
    if (openErrno != 0) {
      errno = openErrno;
      return -1;
    }
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sockets.push_back({fd, domain, type, protocol});
    return fd;
  }

  int request(int fd, unsigned long code, ifreq* req) override {
    Call c{fd, code, std::string(req->ifr_name, strnlen(req->ifr_name, IFNAMSIZ)),
           req->ifr_hwaddr.sa_family, 0};
    ethtool_drvinfo* info = nullptr;
    if (code == SIOCETHTOOL) {
      info = reinterpret_cast<ethtool_drvinfo*>(req->ifr_data);
      c.command = info->cmd;
      c.family = -1;
    }
    calls.push_back(c);
    if (requestErrno != 0) return fail(requestErrno);
    auto it = interfaces.find(c.name);
    if (it == interfaces.end()) return fail(ENODEV);
    if (code == SIOCGIFHWADDR) {
      memcpy(req->ifr_hwaddr.sa_data, it->second.mac.data(), 6);
      return 0;
    }
    if (code == SIOCETHTOOL && info->cmd == ETHTOOL_GDRVINFO) {
      copyField(info->fw_version, sizeof info->fw_version, it->second.firmware);
      copyField(info->bus_info, sizeof info->bus_info, it->second.bus);
      return 0;
    }
    return fail(EOPNOTSUPP);
  }

  // Whether fd is still open in this process.
  static bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static void copyField(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size);
  }
};

using ScopedNicSockets = Scoped<qev::nic::ISocketIo, qev::testing::setNicSocketIo>;

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_NIC_SOCKET_FAKES_H
