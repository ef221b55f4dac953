// Test doubles for the utilities' host seam (foundation/qevHostSeams.h) and a capture of the
// log lines the utilities write.
//
// FakeHostSystem: uname answers, an interface list (name, IPv4 text or "" for a non-IPv4 entry),
// SMBIOS records per type with call counts. ScopedHostSystem installs it and forgets every cached
// host fact on both ends. LogCapture points the logger at syslog with debug lines on (level Info)
// and collects every line through the syslog sink (a TestLog, so every path lies in its folder).
#ifndef QEV_TESTS_SUPPORT_HOST_FAKES_H
#define QEV_TESTS_SUPPORT_HOST_FAKES_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "foundation/qevHostSeams.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "support/scoped.h"
#include "support/test_log.h"

namespace qevtest {

class FakeHostSystem : public qev::IHostSystem {
 public:
  bool unameFails = false;
  struct utsname uts {};
  bool ifaddrsFails = false;
  std::vector<std::pair<std::string, std::string>> interfaces;
  int smbiosInitResult = 0;
  int smbiosInitCalls = 0, smbiosDeinitCalls = 0;
  std::map<int, int> recordCalls;
  std::vector<DmiSystemInfo> systemInfo;
  std::vector<DmiSystemSlot> slots;
  std::vector<DmiOnboardDevicesEx> onboard;

  FakeHostSystem() {
    strcpy(uts.sysname, "VMkernel");
    strcpy(uts.nodename, "host1");
    strcpy(uts.release, "7.0.3");
    strcpy(uts.version, "#1 SMP Release build-1");
    strcpy(uts.machine, "x86_64");
  }

  int uname(struct utsname* out) override {
    if (unameFails) {
      errno = EFAULT;
      return -1;
    }
    *out = uts;
    return 0;
  }
  int getifaddrs(struct ifaddrs** out) override {
    if (ifaddrsFails) {
      errno = ENOMEM;
      return -1;
    }
    nodes_.assign(interfaces.size(), ifaddrs{});
    addrs_.assign(interfaces.size(), sockaddr_in{});
    other_.assign(interfaces.size(), sockaddr{});
    names_.clear();
    for (size_t i = 0; i < interfaces.size(); ++i) {
      names_.push_back(interfaces[i].first);
      nodes_[i].ifa_name = const_cast<char*>(names_.back().c_str());
      if (interfaces[i].second.empty()) {
        other_[i].sa_family = AF_INET6;
        nodes_[i].ifa_addr = &other_[i];
      } else {
        addrs_[i].sin_family = AF_INET;
        inet_pton(AF_INET, interfaces[i].second.c_str(), &addrs_[i].sin_addr);
        nodes_[i].ifa_addr = reinterpret_cast<sockaddr*>(&addrs_[i]);
      }
      nodes_[i].ifa_next = i + 1 < interfaces.size() ? &nodes_[i + 1] : nullptr;
    }
    *out = nodes_.empty() ? nullptr : &nodes_[0];
    return 0;
  }
  void freeifaddrs(struct ifaddrs*) override {}
  int smbiosInit() override {
    ++smbiosInitCalls;
    if (smbiosInitResult != 0) errno = ENOENT;
    return smbiosInitResult;
  }
  void smbiosDeinit() override { ++smbiosDeinitCalls; }
  int smbiosRecords(int type, void** records, uint32_t* count) override {
    ++recordCalls[type];
    *records = nullptr;
    if (count) *count = 0;
    if (type == 1) return copy(systemInfo, records, count);
    if (type == 9) return copy(slots, records, count);
    if (type == 41) return copy(onboard, records, count);
    return -1;
  }

  static DmiSystemInfo system(const char* manufacturer, const char* family) {
    DmiSystemInfo s{};
    strncpy(s.manufacturer, manufacturer, sizeof s.manufacturer - 1);
    strncpy(s.family, family, sizeof s.family - 1);
    return s;
  }
  static DmiSystemSlot slot(const char* designation, uint16_t seg, uint8_t bus, uint8_t devfn) {
    DmiSystemSlot s{};
    strncpy(s.designation, designation, sizeof s.designation - 1);
    s.segmentGroupNum = seg;
    s.busNum = bus;
    s.devFuncNum = devfn;
    return s;
  }
  static DmiOnboardDevicesEx device(const char* designation, uint16_t seg, uint8_t bus,
                                    uint8_t devfn) {
    DmiOnboardDevicesEx d{};
    strncpy(d.referenceDesignation, designation, sizeof d.referenceDesignation - 1);
    d.segmentGroupNum = seg;
    d.busNum = bus;
    d.devFuncNum = devfn;
    return d;
  }

 private:
  template <typename T>
  static int copy(const std::vector<T>& v, void** records, uint32_t* count) {
    if (v.empty()) return -1;
    T* a = static_cast<T*>(calloc(v.size(), sizeof(T)));
    memcpy(a, v.data(), v.size() * sizeof(T));
    *records = a;
    if (count) *count = static_cast<uint32_t>(v.size());
    return 0;
  }
  std::vector<ifaddrs> nodes_;
  std::vector<sockaddr_in> addrs_;
  std::vector<sockaddr> other_;
  std::deque<std::string> names_;
};

// Installs the host and forgets every cached host fact on both ends.
class ScopedHostSystem {
 public:
  explicit ScopedHostSystem(qev::IHostSystem* h) : scoped_(h) { qev::testing::resetHostFacts(); }
  ~ScopedHostSystem() { qev::testing::resetHostFacts(); }
  ScopedHostSystem(const ScopedHostSystem&) = delete;
  ScopedHostSystem& operator=(const ScopedHostSystem&) = delete;

 private:
  Scoped<qev::IHostSystem, qev::setHostSystem> scoped_;
};

// Debug lines on at level Info, every line collected; the logger is built on first use.
class LogCapture : public TestLog {
 public:
  LogCapture() : TestLog("qev_logcfg") {
    configure(R"({"EnableDebugLog": true, "LoggingLevel": "Info"})", false);
    capture();
  }
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_HOST_FAKES_H
