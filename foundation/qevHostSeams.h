// qevHostSeams: the host facts that the utilities read from the operating system: uname(2), the
// interface address list of getifaddrs(3), the loaded SMBIOS table and the install directory
// under which their working files live.
//
// Production code of the utilities calls qev::hostSystem() instead of the C functions; the
// default is the real call (the SMBIOS reader of qevSmbios.h, platformCheck's install directory).
// Unit tests install a fake (tests/foundation/qevHostFake.h) so that
// particular addresses, names, SMBIOS records and a private directory can be given.
//
// Thread-safety: hostSystem() may be called from any thread. setHostSystem() is meant for tests,
// before the threads under test start and after they have been joined.
#ifndef QEV_FOUNDATION_QEVHOSTSEAMS_H
#define QEV_FOUNDATION_QEVHOSTSEAMS_H

#include <ifaddrs.h>
#include <stdint.h>
#include <sys/utsname.h>

#include <string>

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
  // The install directory without a trailing "/" (platformCheck::getDirectoryPath()).
  virtual std::string installDirectory() = 0;
};

IHostSystem& hostSystem();
IHostSystem* setHostSystem(IHostSystem* h);  // nullptr restores the real host

namespace testing {
// Forgets every cached host fact of qevUtils (system information, geo-ID map and split pattern,
// OS name and version, both IPv4 addresses, the Fibre Channel maps), as if the library had just
// loaded. Tests only, while no other thread uses them.
void resetHostFacts();
}  // namespace testing

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVHOSTSEAMS_H
