// Shared fixture of the Ethernet manager's tests: a private install tree (the layout's install
// directory and its "tmp" folder), a configuration with debug lines on, captured log lines, a fake
// clock, command runner and management controller, the event gate open, and a clean Ethernet
// state (class-wide lists, loop flags, PCI id caches, platform family "").
//
// Listings are scripted with listing()/linkStates(): the fake runner answers the exact command
// text and writes the given output into the working file as the shell's ">>" would.
#ifndef QEV_TESTS_ADAPTERS_NIC_FIXTURE_H
#define QEV_TESTS_ADAPTERS_NIC_FIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/nic/NICPhysicalAdapter.h"
#include "adapters/nic/NICResourceManager.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLayout.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qevtest {

// setLayout keeps every replaced layout readable (never freed); not a leak of the code under test.
inline qev::Layout replaceLayout(const qev::Layout& l) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler keep;
#endif
  return qev::testing::setLayout(l);
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NicFixture : public ::testing::Test {
 protected:
  using Answer = FakeCommandRunner::Answer;

  void SetUp() override {
    log_.configure(TestLog::debugConfig());
    log_.capture();
    qev::Layout l;
    l.installDir = log_.dir();
    l.sysRoot = log_.dir() + "/sys";
    prevLayout_ = replaceLayout(l);
    ASSERT_EQ(system(("mkdir -p " + tmpDir() + " " + l.sysRoot + "/class/net").c_str()), 0);
    prevDevice_ = ipmi::setDevice(&ipmi_);
    prevClock_ = qev::setClock(&clock_);
    prevShell_ = qev::setCommandRunner(&shell_);
    // The PCI list look-ups answer nothing unless a test scripts them.
    shell_.onPrefix("cat ", {0, "", {}});
    qevPhysLocFactory::getPhysLocInterface();  // the fallback, chosen before any family is set
    qevUtils::getPlatformFamily();             // cached as "" (no SMBIOS here)
    qevUtils::platformFamily.clear();
    qevUtils::geoIDMap.clear();
    qev::testing::resetAggregator();
    qev::testing::markInventorySent();
    qev::testing::resetNICResourceManager(&rm_);
    qev::testing::resetNICPhysicalAdapter();
  }
  void TearDown() override {
    qev::testing::resetNICResourceManager(&rm_);
    qev::testing::resetNICPhysicalAdapter();
    qev::testing::resetAggregator();
    qevUtils::platformFamily.clear();
    qevUtils::geoIDMap.clear();
    qev::setCommandRunner(prevShell_);
    qev::setClock(prevClock_);
    ipmi::setDevice(prevDevice_);
    replaceLayout(prevLayout_);
  }

  std::string tmpDir() const { return log_.dir() + "/tmp"; }
  std::string listFile() const { return tmpDir() + "/qev_niclist.txt"; }
  std::string detailsFile() const { return tmpDir() + "/qev_nicAddDetails.txt"; }
  // The shell command lines as the fake runner records them (through "/bin/sh -c").
  std::string listCommand() const {
    return "/bin/sh -c localcli network nic list >> " + listFile();
  }
  std::string pollCommand() const {
    return "/bin/sh -c localcli network nic list | /usr/bin/awk '{print$1, $5}' >>" + listFile();
  }
  static std::string detailCommand(const std::string& name) {
    return "localcli network nic get -n " + name;
  }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // The command appends output to the working file and exits with status.
  Answer appending(const std::string& output, int status = 0) {
    std::string path = listFile();
    return {status, "",
            [path, output](const std::string&) { std::ofstream(path, std::ios::app) << output; }};
  }
  void listing(const std::string& output, int status = 0) {
    shell_.on(listCommand(), appending(output, status));
  }
  void linkStates(const std::string& output, int status = 0) {
    shell_.on(pollCommand(), appending(output, status));
  }
  // The detail query of one interface prints text.
  void details(const std::string& name, const std::string& text, int status = 0) {
    shell_.on(detailCommand(name), {status, text, {}});
  }

  // A listing in the host's format: the two header lines and one line per row.
  static std::string listingOf(const std::vector<std::string>& rows) {
    std::string s =
        "Name    PCI Device    Driver      Admin Status  Link Status  Speed  Duplex  MAC Address"
        "        MTU   Description\n"
        "------- ------------- ----------- ------------- ------------ ------ ------- "
        "------------------ ----- -----------\n";
    for (const auto& r : rows) s += r + "\n";
    return s;
  }
  static std::string row(const std::string& name, const std::string& link,
                         const std::string& pci = "0000:18:00.0",
                         const std::string& speed = "10000") {
    return name + "  " + pci + "  ixgben  Up  " + link + "  " + speed +
           "  Full  3c:ec:ef:12:34:50  1500  Sample Adapter Description";
  }
  static std::string detailText(const std::string& firmware, const std::string& cable) {
    return "   Auto Negotiation: true\n   Cable Type: " + cable +
           "\n   Driver Info:\n         Firmware Version: " + firmware + "\n   Link Status: Up\n";
  }

  int countCommands(const std::string& cmd) {
    auto all = shell_.commands();
    return static_cast<int>(std::count(all.begin(), all.end(), cmd));
  }
  // The MPEventGen records the controller received, parsed.
  std::vector<Json::Value> events() { return ipmi_.events(); }

  TestLog log_{"qev-nic"};
  FakeIPMIController ipmi_;
  FakeClock clock_;
  FakeCommandRunner shell_;
  NICResourceManager rm_;
  qev::Layout prevLayout_;
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
  qev::IClock* prevClock_ = nullptr;
  qev::ICommandRunner* prevShell_ = nullptr;
};

}  // namespace qevtest

#endif  // QEV_TESTS_ADAPTERS_NIC_FIXTURE_H
