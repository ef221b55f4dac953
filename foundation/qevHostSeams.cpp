/*
 * Forwards host queries to the C library and the SMBIOS reader through one shared pointer that
 * setHostSystem swaps.
 */
#include "foundation/qevHostSeams.h"

#include <atomic>

#include "foundation/qevSmbios.h"

namespace qev {
namespace {

class RealHostSystem : public IHostSystem {
 public:
  // Without the leading ::, the name would find this member and recurse endlessly.
  int uname(struct utsname* out) override { return ::uname(out); }
  int getifaddrs(struct ifaddrs** out) override { return ::getifaddrs(out); }
  void freeifaddrs(struct ifaddrs* list) override { ::freeifaddrs(list); }
  int smbiosInit() override { return SmBiosInit(); }
  void smbiosDeinit() override { SmBiosDeinit(); }
  int smbiosRecords(int type, void** records, uint32_t* count) override {
    return getSmbiosRecordsByType(type, records, count);
  }
};

RealHostSystem gRealHost;
std::atomic<IHostSystem*> gHost{&gRealHost};

}  // namespace

IHostSystem& hostSystem() {
  return *gHost.load(std::memory_order_acquire);
}
// Null is stored as &gRealHost, so gHost is never null and hostSystem dereferences it unchecked.
IHostSystem* setHostSystem(IHostSystem* h) {
  return gHost.exchange(h ? h : &gRealHost);
}

}  // namespace qev
