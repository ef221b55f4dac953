// Shared fixture of the Fibre Channel manager's tests: a private directory with a host
// description (fc.json, fc-state.json for port changes, fc-port-fail for failing port calls)
// that the stand-in vendor library (sim/hba-vendor) answers from, an HBA library file listing
// that library, a configuration with debug lines on, captured log lines, a fake clock and shell,
// the host's Fibre Channel name maps and geo-ID map filled directly, an in-process management
// controller behind an open event gate, and a clean manager state.
#ifndef QEV_TESTS_ADAPTERS_FC_FIXTURE_H
#define QEV_TESTS_ADAPTERS_FC_FIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/fc/FCResourceManager.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLayout.h"
#include "foundation/qevUtils.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/test_log.h"

namespace qevtest {

// Points the HBA layer at a library file ("" restores the built-in one).
inline void useHbaConf(const std::string& path) {
  qev::Layout l = qev::layout();
  l.hbaConf = path.empty() ? qev::Layout().hbaConf : path;
  qev::testing::setLayout(l);
}

// One adapter of a host description, with one port per entry of states.
struct FcAdapter {
  std::string name;
  std::string nodeWWN;
  std::vector<std::string> portStates = {"ONLINE"};
  int64_t numberOfPorts = -1;  // -1: as many as portStates
  std::string model = "Sample 32Gb FC HBA";
  std::string serial = "SN-0001";
  std::vector<std::string> portWWNs = {};  // empty: "2<port + 1>" and the node name's rest
  bool namesOsDevice = true;               // false: the library names no OS device for its ports
};

class FcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.configure(TestLog::debugConfig(config()));
    log_.capture();
    conf_ = log_.dir() + "/hba.conf";
    std::ofstream(conf_) << "qev-sim-hba\t" QEV_BUILD_DIR "/sim/lib/libqev_sim_hba.so\n";
    useHbaConf(conf_);
    setenv("QEV_SIM_HOST", log_.dir().c_str(), 1);
    unsetenv("QEV_SIM_CALLS");
    qevUtils::getPlatformFamily();  // the one-time SMBIOS read is done; tests set the family
    savedFamily_ = qevUtils::platformFamily;
    qevUtils::fcNameMap.clear();
    qevUtils::fcPortNameMap.clear();
    qevUtils::fcGeoIDMap.clear();
    qevUtils::geoIDMap.clear();
    qev::testing::resetFCResourceManager(&rm_);
    qev::testing::resetAggregator();
    qev::testing::markInventorySent();
  }
  void TearDown() override {
    qev::testing::resetFCResourceManager(&rm_);
    qev::testing::resetAggregator();
    qevUtils::fcNameMap.clear();
    qevUtils::fcPortNameMap.clear();
    qevUtils::fcGeoIDMap.clear();
    qevUtils::geoIDMap.clear();
    qevUtils::platformFamily = savedFamily_;
    useHbaConf("");
    unsetenv("QEV_SIM_HOST");
  }

  // Configuration members beyond the debug switches.
  virtual Json::Value config() {
    Json::Value c(Json::objectValue);
    c["CacheRefreshInSeconds"]["FibreChannelDevices"] = "3600";
    return c;
  }

  // Writes the host description the stand-in reads at its next load.
  void writeHost(const std::vector<FcAdapter>& adapters) {
    Json::Value root(Json::objectValue);
    Json::Value& list = root["adapters"] = Json::Value(Json::arrayValue);
    for (const FcAdapter& a : adapters) {
      Json::Value j(Json::objectValue);
      j["name"] = a.name;
      j["modelDescription"] = a.model;
      j["serialNumber"] = a.serial;
      j["firmwareVersion"] = "9.08.02";
      j["optionRomVersion"] = "3.67";
      if (!a.namesOsDevice) j["osDeviceName"] = "";
      j["numberOfPorts"] = static_cast<Json::UInt>(
          a.numberOfPorts < 0 ? static_cast<int64_t>(a.portStates.size()) : a.numberOfPorts);
      Json::Value& ports = j["ports"] = Json::Value(Json::arrayValue);
      for (size_t i = 0; i < a.portStates.size(); ++i) {
        Json::Value p(Json::objectValue);
        p["nodeWWN"] = a.nodeWWN;
        std::string port = a.nodeWWN;
        port[1] = static_cast<char>('1' + i);  // 21:..., 22:...
        p["portWWN"] = i < a.portWWNs.size() ? a.portWWNs[i] : port;
        p["portState"] = a.portStates[i];
        ports.append(p);
      }
      list.append(j);
    }
    std::ofstream(log_.dir() + "/fc.json") << root.toStyledString();
  }
  // Port states that override fc.json from the next port call on ({} removes the file).
  void setPortStates(const std::map<std::string, std::string>& states) {
    std::string path = log_.dir() + "/fc-state.json";
    if (states.empty()) {
      remove(path.c_str());
      return;
    }
    Json::Value root(Json::objectValue);
    for (const auto& [name, state] : states) root[name] = state;
    std::ofstream(path) << root.toStyledString();
  }
  // The host lists the adapter at a PCI address, and the address has a geo-ID ("" for none).
  void hostKnows(const std::string& adapter, const std::string& nodeWWN, const std::string& pci,
                 const std::string& geoId) {
    qevUtils::fcNameMap[nodeWWN] = adapter;
    qevUtils::fcGeoIDMap[adapter] = {pci, adapter};
    if (!geoId.empty()) qevUtils::geoIDMap[pci] = geoId;
  }
  // The PCI list answers the id queries for an address ("%x"-readable texts as the list prints).
  void pciIds(const std::string& pci, const std::string& vendor, const std::string& device,
              const std::string& subVendor, const std::string& subDevice) {
    const std::string list = qev::layout().tmpDir() + "/qev_hwlist.txt";
    const std::string head = "cat " + list + " | awk '/" + pci + "/,/^$/' | grep -w ";
    FakeCommandRunner::Answer ids;
    ids.output = "   Vendor ID: " + vendor + "\n   Device ID: " + device + "\n";
    shell_.on(head + "'Vendor ID:\\|Device ID:'", ids);
    FakeCommandRunner::Answer sub;
    sub.output = "   SubVendor ID: " + subVendor + "\n   SubDevice ID: " + subDevice + "\n";
    shell_.on(head + "'SubVendor ID:\\|SubDevice ID:'", sub);
  }

  // The "MPEventGen" records the controller received, parsed.
  std::vector<Json::Value> events() { return ipmi_.events(); }
  std::vector<Json::Value> inventory() {
    std::vector<Json::Value> out;
    rm_.getInventoryJsonObject(out);
    return out;
  }

  TestLog log_{"qev-fc"};
  std::string conf_;
  std::string savedFamily_;
  FakeClock clock_;
  ScopedClock scopedClock_{&clock_};
  FakeCommandRunner shell_;
  ScopedCommands scopedShell_{&shell_};
  FakeIPMIController ipmi_;
  ScopedIPMIDevice scopedIpmi_{&ipmi_};
  FCResourceManager rm_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_ADAPTERS_FC_FIXTURE_H
