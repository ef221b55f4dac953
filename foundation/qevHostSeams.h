// qevHostSeams: the host facts that the utilities read from the operating system: uname(2), the
// interface address list of getifaddrs(3) and the loaded SMBIOS table. (Paths, the working
// files' folder included, come from qev::layout().)
//
// Production code of the utilities calls qev::hostSystem() instead of the C functions; the
// default is the real call (the SMBIOS reader of qevSmbios.h). Unit tests install a fake
// (tests/support/host_fakes.h) so that particular addresses, names and SMBIOS records can be
// given.
//
// Thread-safety: hostSystem() may be called from any thread. setHostSystem() is meant for tests,
// before the threads under test start and after they have been joined.
#ifndef QEV_FOUNDATION_QEVHOSTSEAMS_H
#define QEV_FOUNDATION_QEVHOSTSEAMS_H

#include <ifaddrs.h>
#include <stdint.h>
#include <sys/utsname.h>

namespace qev {

class IHostSystem {
 public:
  virtual ~IHostSystem() = default;
  // Like uname(2): 0, or -1 with errno set.
  virtual int uname(struct utsname* out) = 0;
  // Like getifaddrs(3); a successful list is released with freeifaddrs of the same object.
  virtual int getifaddrs(struct ifaddrs** out) = 0;
  virtual void freeifaddrs(struct ifaddrs* list) = 0;
  // Like SmBiosInit, SmBiosDeinit and getSmbiosRecordsByType of qevSmbios.h.
  virtual int smbiosInit() = 0;
  virtual void smbiosDeinit() = 0;
  virtual int smbiosRecords(int type, void** records, uint32_t* count) = 0;
};

IHostSystem& hostSystem();
IHostSystem* setHostSystem(IHostSystem* h);  // nullptr restores the real host

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVHOSTSEAMS_H
