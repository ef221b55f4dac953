// Black-box scenarios of the Ethernet manager: qevExecutive on the sample host in a network
// namespace of its own (the runner's --netns: veth interfaces named as the host's cards), with
// localcli answering from sim/hosts/sample/nics.json and the runner's --link changing a card's
// link status while the daemon runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/built_tables.h"
#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

const seconds kStop(30);

// The entries of "EthernetDevices" in the first inventory document that has them.
Json::Value ethernetDevices(const DaemonRun& run) {
  for (const Record& r : run.records()) {
    if (r.name != "WriteInventory") continue;
    const Json::Value& e = r.json["HostDataCollection"]["EthernetDevices"];
    if (e.isArray()) return e;
  }
  return Json::Value();
}

std::vector<Json::Value> events(const DaemonRun& run, int id) {
  std::vector<Json::Value> out;
  for (const Record& r : run.records())
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == id) out.push_back(r.json);
  return out;
}

// The runner's --link for this run's tree.
int setLink(const DaemonRun& run, const std::string& name, const std::string& status) {
  std::string cmd =
      std::string(QEV_E2E_RUNNER) + " -q --link -t '" + run.tree() + "' " + name + " " + status;
  return system(cmd.c_str());
}

TEST(NicE2E, SampleHostEthernetDevicesAndTestEvent) {
  DaemonRun run({"--netns", "--conf-text", DaemonRun::testConfig("\"CliMode\": \"inject\"")});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return ethernetDevices(run).isArray(); }, seconds(90)))
      << run.describe();
  const Json::Value devices = ethernetDevices(run);
  ASSERT_EQ(devices.size(), 3u) << devices.toStyledString();

  // Model names and part numbers are the build's table rows for the cards' ids (the maker's rows
  // in a product build), on the first platform family.
  const qevtest::built::PciIds lom = {0x8086, 0x1563, 0x7305, 0x35d4};
  const qevtest::built::PciIds sfp28 = {0x15b3, 0x1017, 0x7305, 0x0020};
  const struct {
    const char* name;
    const char* description;
    qevtest::built::PciIds ids;
    const char* mac;
    int speed;
    const char* state;
    const char* health;
    const char* firmware;
  } expected[] = {
      // clang-format off
      {"vmnic0", "PCI 0000:18:00.0 r001u05p0i01", lom, "3c:ec:ef:12:34:50", 10000, "Running", "OK", "3.60 0x800013a1 1.2829.0"},
      {"vmnic1", "PCI 0000:18:00.1 r001u05p0i02", lom, "3c:ec:ef:12:34:51", 0, "Down", "Unknown", "3.60 0x800013a1 1.2829.0"},
      {"vmnic2", "PCI 0000:86:00.0 r001u05p1i06", sfp28, "b8:59:9f:a0:11:22", 25000, "Running", "OK", "16.31.1014"},
      // clang-format on
  };
  for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
    const Json::Value& d = devices[i];
    const auto& e = expected[i];
    EXPECT_EQ(d["Oem"]["DeviceName"].asString(), e.name);
    EXPECT_EQ(d["Oem"]["Description"].asString(), e.description) << e.name;
    EXPECT_EQ(d["Model"].asString(), qevtest::built::nicModel(e.ids)) << e.name;
    EXPECT_EQ(d["PartNumber"].asString(), qevtest::built::nicPartNumber(e.ids, "7305PID94617702"))
        << e.name;
    EXPECT_EQ(d["MACAddress"].asString(), e.mac) << e.name;
    EXPECT_EQ(d["SpeedMbps"].asInt(), e.speed) << e.name;
    EXPECT_EQ(d["Status"]["State"].asString(), e.state) << e.name;
    EXPECT_EQ(d["Status"]["Health"].asString(), e.health) << e.name;
    EXPECT_EQ(d["FirmwareVersion"].asString(), e.firmware) << e.name;
    EXPECT_EQ(d["SerialNumber"].asString(), "") << e.name;
    const std::string loc = d["Oem"]["PhysicalLocation"].asString();
    EXPECT_EQ(loc.size(), 16u) << e.name;
    EXPECT_NE(loc, "FFFFFFFFFFFFFFFF") << e.name << ": the slot has a geo-ID";
    // The cards carry the server maker's sub-vendor id, which the PCI vendor list does not name.
    EXPECT_EQ(d["Manufacturer"].asString(), "") << e.name;
  }
  // The detail query went to localcli once per card and build; no working file stays.
  const std::string calls = qeve2e::readFile(run.tree() + "/calls.log");
  EXPECT_NE(calls.find("localcli network nic get -n vmnic2\n"), std::string::npos);
  EXPECT_FALSE(qeve2e::fileExists(run.installDir() + "/tmp/qev_niclist.txt"));
  EXPECT_FALSE(qeve2e::fileExists(run.installDir() + "/tmp/qev_nicAddDetails.txt"));

  // The namespace holds the host's cards as interfaces.
  std::string links;
  ASSERT_EQ(run.execInside({"ip", "-o", "link", "show"}, &links), 0);
  for (const char* n : {"vmnic0", "vmnic1", "vmnic2"}) {
    EXPECT_NE(links.find(std::string(" ") + n + "@"), std::string::npos) << links;
  }

  // A test event of owner 3 through the client and the request pipe. The gate opens only after
  // the aggregator has finished its first push, a moment after the controller received it.
  std::string cli;
  bool raised = false;
  for (int attempt = 0; attempt < 10 && !raised; ++attempt) {
    ASSERT_EQ(run.execInside({QEV_E2E_CLI, "-t", "680", "-l", "0123456789ABCDEF"}, &cli), 0)
        << cli << run.describe();
    raised = DaemonRun::waitUntil([&] { return !events(run, 680).empty(); }, seconds(3));
  }
  ASSERT_TRUE(raised) << cli << run.describe();
  const Json::Value ev = events(run, 680)[0];
  EXPECT_EQ(ev["Source"].asString(), "QEV-CLI");
  EXPECT_EQ(ev["PhysicalLocation"].asString(), "0123456789ABCDEF");
  EXPECT_EQ(ev["VariableData"]["EventInfo"].asString(), "Injected Event");
  EXPECT_EQ(ev["VariableData"]["Data"]["Oem"]["Description"].asString(),
            "PCI 0000:c3:00.0 r001u01p0i00")
      << "the sample host is of the first platform family";

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(kStop), 0) << run.describe();
}

TEST(NicE2E, LinkGoingDownAndUpRaises680Once) {
  // Ethernet rebuilds every 10 seconds; the other managers keep the test configuration's 30.
  std::string c = DaemonRun::testConfig();
  const std::string global = "\"CacheRefreshInSeconds\": {\"Global\": \"30\"}";
  c.replace(c.find(global), global.size(),
            "\"CacheRefreshInSeconds\": {\"Global\": \"\", \"EthernetDevices\": \"10\", "
            "\"HostOSInfo\": \"30\", \"StorageControllers\": \"30\", "
            "\"FibreChannelDevices\": \"30\"}");
  DaemonRun run({"--netns", "--conf-text", c});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return ethernetDevices(run).isArray(); }, seconds(90)))
      << run.describe();

  ASSERT_EQ(setLink(run, "vmnic0", "Down"), 0);
  ASSERT_TRUE(run.waitForLog("NIC_RM: State change noticed from OK to Unknown", seconds(60)))
      << run.describe();
  EXPECT_TRUE(events(run, 680).empty()) << "a link going down raises nothing";
  std::string links;
  ASSERT_EQ(run.execInside({"ip", "-o", "link", "show", "dev", "vmnic0"}, &links), 0);
  EXPECT_EQ(links.find(",UP"), std::string::npos) << "the interface went down too: " << links;

  ASSERT_EQ(setLink(run, "vmnic0", "Up"), 0);
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return !events(run, 680).empty(); }, seconds(60)))
      << run.describe();
  const Json::Value ev = events(run, 680)[0];
  EXPECT_EQ(ev["Source"].asString(), "QEV");
  EXPECT_EQ(ev["VariableData"]["Type"].asString(), "EthernetDevice");
  EXPECT_EQ(ev["VariableData"]["EventInfo"].asString(), "");
  EXPECT_EQ(ev["VariableData"]["Data"]["Oem"]["DeviceName"].asString(), "vmnic0");
  EXPECT_EQ(ev["PhysicalLocation"].asString(),
            ev["VariableData"]["Data"]["Oem"]["PhysicalLocation"].asString());
  EXPECT_FALSE(ev["VariableData"]["Data"].isMember("Status"));

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(kStop), 0) << run.describe();
  EXPECT_EQ(events(run, 680).size(), 1u) << "one return to OK, one event";
}

}  // namespace
