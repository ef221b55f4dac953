// Shared fixture of the host manager's tests: a private install tree and state-file prefix (a
// ScopedLayout: "<dir>/tmp", "<dir>/data", "<dir>/vital/yox"), a
// configuration with debug lines on, captured log lines, a fake clock, shell, host and
// management controller, and a clean host manager state.
#ifndef QEV_TESTS_SUPPORT_HOST_FIXTURE_H
#define QEV_TESTS_SUPPORT_HOST_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <json/json.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/host/HostResourceManager.h"
#include "core/ipmi/IPMIDevice.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/layout.h"
#include "support/test_log.h"

namespace qevtest {

// A host with a fixed name and a list of IPv4 interfaces (the loopback always present).
class FakeHost : public qev::IHostSystem {
 public:
  void setAddresses(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> g(m_);
    names_.clear();
    addrs_.clear();
    list_.clear();
    std::vector<std::string> all = {"127.0.0.1"};
    all.insert(all.end(), addresses.begin(), addresses.end());
    for (size_t i = 0; i < all.size(); ++i) {
      names_.push_back(i == 0 ? "lo" : "vmk" + std::to_string(i - 1));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, all[i].c_str(), &a.sin_addr);
      addrs_.push_back(a);
    }
    list_.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      list_[i] = ifaddrs{};
      list_[i].ifa_name = const_cast<char*>(names_[i].c_str());
      list_[i].ifa_addr = reinterpret_cast<sockaddr*>(&addrs_[i]);
      list_[i].ifa_next = i + 1 < all.size() ? &list_[i + 1] : nullptr;
    }
  }
  int uname(struct utsname* out) override {
    memset(out, 0, sizeof *out);
    strcpy(out->nodename, "esx-test");
    strcpy(out->sysname, "VMkernel");
    strcpy(out->release, "8.0.2");
    return 0;
  }
  int getifaddrs(struct ifaddrs** out) override {
    m_.lock();  // held until freeifaddrs
    *out = list_.empty() ? nullptr : &list_[0];
    return 0;
  }
  void freeifaddrs(struct ifaddrs*) override { m_.unlock(); }
  int smbiosInit() override { return -1; }
  void smbiosDeinit() override {}
  int smbiosRecords(int, void**, uint32_t*) override { return -1; }

 private:
  std::mutex m_;
  std::deque<std::string> names_;
  std::deque<sockaddr_in> addrs_;
  std::vector<ifaddrs> list_;
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    writeConfig(R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                    "PushInventoryFrequencyInMinutes": "15", "EnableResources": ["All"]})");
    log_.capture();
    host_.setAddresses({});
    prevHost_ = qev::setHostSystem(&host_);
    prevDevice_ = ipmi::setDevice(&ipmi_);
    prevClock_ = qev::setClock(&clock_);
    prevShell_ = qev::setCommandRunner(&shell_);
    qev::testing::resetHostResourceManager(&rm_);
  }
  void TearDown() override {
    qev::testing::resetHostResourceManager(&rm_);
    qev::setCommandRunner(prevShell_);
    qev::setClock(prevClock_);
    ipmi::setDevice(prevDevice_);
    qev::setHostSystem(prevHost_);
  }

  // Built on this thread, before any thread under test, as at the daemon's start.
  void writeConfig(const std::string& json) { log_.configure(json); }

  std::string memFile() const { return dir_ + "/tmp/qev-mem.txt"; }
  std::string stateFile() const { return dir_ + "/vital/yoxQEVStartStop.txt"; }
  std::string esxtopCommand() const {
    return "esxtop -c " + dir_ + "/data/esxtopconf -b -n 1 >> " + memFile();
  }
  // esxtop answers with status 0 and writes csv into the memory file.
  void esxtopWrites(const std::string& csv) {
    std::string path = memFile();
    shell_.on(esxtopCommand(), {0, "", [path, csv](const std::string&) {
                                  std::ofstream(path, std::ios::app) << csv;
                                }});
  }

  std::vector<std::string> logLines() { return log_.lines(); }
  int countLines(const std::string& needle) { return log_.count(needle); }
  int countCommands(const std::string& cmd) {
    auto all = shell_.commands();
    return static_cast<int>(std::count(all.begin(), all.end(), cmd));
  }
  // The MPEventGen records the controller received, parsed.
  std::vector<Json::Value> events() { return ipmi_.events(); }

  ScopedLayout paths_{"qev-host"};
  TestLog log_{"qev-host-log"};
  std::string dir_ = paths_.root();
  FakeHost host_;
  FakeIPMIController ipmi_;
  FakeClock clock_;
  FakeCommandRunner shell_;
  HostResourceManager rm_;
  qev::IHostSystem* prevHost_ = nullptr;
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
  qev::IClock* prevClock_ = nullptr;
  qev::ICommandRunner* prevShell_ = nullptr;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_HOST_FIXTURE_H
