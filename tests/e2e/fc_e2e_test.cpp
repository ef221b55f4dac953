// Black-box scenarios of the Fibre Channel manager in qevExecutive, through the namespace runner:
// on the sample host, the adapters in the first inventory document, then one port going down and
// up again while the daemon runs (the stand-in's fc-state.json in a copy of the host); on a copy
// whose two ports of one card share a node name and whose library list names the stand-in twice,
// builds that see no change; on a copy whose first adapter has two ports, the second port's call
// failing for one build (the stand-in's fc-port-fail).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/built_tables.h"
#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::firstEvent;
using qeve2e::HostCopy;
using qeve2e::Record;
using std::chrono::seconds;

const Json::Value* fcDevices(const Record& r) {
  if (r.name != "WriteInventory" || !r.json.isObject()) return nullptr;
  const Json::Value& d = r.json["HostDataCollection"]["FibreChannelDevices"];
  return d.isArray() ? &d : nullptr;
}

TEST(FcE2E, SampleHostAdaptersAndAPortGoingDownAndUp) {
  HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  // A 12-second interval: a port change is seen by the next poll or build within half a minute.
  std::string conf = DaemonRun::testConfig();
  conf.replace(conf.find("\"Global\": \"30\""), 14, "\"Global\": \"12\"");
  DaemonRun run({"-H", host.dir(), "--conf-text", conf});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();

  std::vector<Record> records = run.records();
  Json::Value devices;
  for (const Record& r : records)
    if (const Json::Value* d = fcDevices(r)) {
      devices = *d;
      break;
    }
  ASSERT_EQ(devices.size(), 3u) << run.describe();
  const Json::Value first = devices[0];
  EXPECT_EQ(first["WWNN"].asString(), "20:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(first["WWPN"].asString(), "21:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(first["Model"].asString(), "Dual-port 32Gb Fibre Channel to PCIe Adapter");
  EXPECT_EQ(first["SerialNumber"].asString(), "FCA2137K0042");
  // The part numbers are the build's table rows for the cards' ids, on the first family.
  const std::string family = "7305PID94617702";
  EXPECT_EQ(first["PartNumber"].asString(),
            qevtest::built::fcPartNumber({0x1077, 0x2261, 0x7305, 0x029b}, family));
  EXPECT_EQ(first["Oem"]["Description"].asString(), "PCI 0000:3b:00.0 r001u05p1i03");
  const std::string location = first["Oem"]["PhysicalLocation"].asString();
  EXPECT_EQ(location.size(), 16u);
  EXPECT_NE(location, "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(first["Status"]["State"].asString(), "Online");
  EXPECT_EQ(first["Status"]["Health"].asString(), "OK");
  EXPECT_EQ(devices[1]["Status"]["State"].asString(), "Linkdown");
  EXPECT_EQ(devices[1]["Status"]["Health"].asString(), "Critical");
  EXPECT_EQ(devices[2]["WWNN"].asString(), "20:00:00:10:9b:5c:3d:10");
  EXPECT_EQ(devices[2]["PartNumber"].asString(),
            qevtest::built::fcPartNumber({0x10df, 0xe300, 0x7305, 0xe310}, family));

  // The port of vmhba2 goes down: event 386, a service event with the adapter's data.
  host.write("fc-state.json", R"({"vmhba2": "LINK DOWN"})");
  ASSERT_TRUE(
      DaemonRun::waitUntil([&] { return firstEvent(run.records(), 386) != nullptr; }, seconds(90)))
      << run.describe();
  records = run.records();
  const Record* down = firstEvent(records, 386);
  EXPECT_EQ(down->json["Source"].asString(), "QEV");
  EXPECT_EQ(down->json["PhysicalLocation"].asString(), location);
  const Json::Value& vd = down->json["VariableData"];
  EXPECT_EQ(vd["Type"].asString(), "FibreChannelDevice");
  EXPECT_EQ(vd["EventInfo"].asString(),
            "Fibre channel device port has changed to a state of link down. Check the FC cabling "
            "to this port.");
  Json::Value data = first;
  data.removeMember("Status");
  EXPECT_EQ(vd["Data"], data);

  // ... and up again: event 384 with an empty description.
  host.write("fc-state.json", "{}");
  ASSERT_TRUE(
      DaemonRun::waitUntil([&] { return firstEvent(run.records(), 384) != nullptr; }, seconds(90)))
      << run.describe();
  records = run.records();
  const Record* up = firstEvent(records, 384);
  EXPECT_EQ(up->json["VariableData"]["EventInfo"].asString(), "");
  EXPECT_EQ(up->json["VariableData"]["Data"]["WWNN"].asString(), "20:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(firstEvent(records, 385), nullptr);
  EXPECT_EQ(firstEvent(records, 388), nullptr);

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  EXPECT_NE(run.log().find("FC_RM: Signalled for stop."), std::string::npos);
}

TEST(FcE2E, PortsSharingANodeNameAndALibraryListedTwice) {
  HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  // vmhba3, the second port of vmhba2's card, reports the card's node name.
  Json::Value fc = host.readJson("fc.json");
  ASSERT_TRUE(fc.isObject()) << "fc.json does not parse";
  ASSERT_EQ(fc["adapters"][1]["name"].asString(), "vmhba3");
  fc["adapters"][1]["ports"][0]["nodeWWN"] = fc["adapters"][0]["ports"][0]["nodeWWN"];
  host.write("fc.json", fc.toStyledString());
  host.write("hba.conf",
             "qev-sim-hba\t@SIM_LIB@/libqev_sim_hba.so\nagain\t@SIM_LIB@/libqev_sim_hba.so\n");
  // A 10-second interval: every time-out rebuilds.
  std::string conf = DaemonRun::testConfig();
  conf.replace(conf.find("\"Global\": \"30\""), 14, "\"Global\": \"10\"");
  DaemonRun run({"-H", host.dir(), "--conf-text", conf});
  ASSERT_TRUE(run.start()) << run.describe();
  auto builds = [&] {
    std::vector<std::string> lines = run.logLines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Building FC Cache") != std::string::npos;
    });
  };
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return builds() >= 4; }, seconds(120))) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(30))) << run.describe();

  Json::Value devices;
  for (const Record& r : run.records())
    if (const Json::Value* d = fcDevices(r)) devices = *d;
  ASSERT_EQ(devices.size(), 3u) << run.describe();
  EXPECT_EQ(devices[0]["WWNN"], devices[1]["WWNN"]);
  EXPECT_EQ(devices[0]["Oem"]["Description"].asString(), "PCI 0000:3b:00.0 r001u05p1i03");
  EXPECT_EQ(devices[1]["Oem"]["Description"].asString().rfind("PCI 0000:3b:00.1 ", 0), 0u);
  EXPECT_NE(devices[0]["Oem"]["PhysicalLocation"], devices[1]["Oem"]["PhysicalLocation"]);
  EXPECT_EQ(devices[1]["Status"]["State"].asString(), "Linkdown");
  std::vector<Record> records = run.records();
  for (int id : {384, 385, 386, 388}) EXPECT_EQ(firstEvent(records, id), nullptr) << id;
  EXPECT_NE(run.log().find("is already loaded (row 0); skipped"), std::string::npos);

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

// vmhba2 gets a second port: its first is down, its second online, so the adapter is online. The
// call for the second port fails once: for that build the first port speaks for the adapter
// (386), and at the next build the second again (384).
TEST(FcE2E, APortCallFailingForOneBuild) {
  HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  Json::Value fc = host.readJson("fc.json");
  ASSERT_TRUE(fc.isObject()) << "fc.json does not parse";
  Json::Value& adapter = fc["adapters"][0];
  ASSERT_EQ(adapter["name"].asString(), "vmhba2");
  Json::Value second = adapter["ports"][0];
  second["index"] = 1;
  second["portWWN"] = "22:00:00:24:ff:7e:1a:00";
  adapter["ports"][0]["portState"] = "LINK DOWN";
  adapter["ports"].append(second);
  adapter["numberOfPorts"] = 2;
  host.write("fc.json", fc.toStyledString());
  // A 10-second interval: every time-out rebuilds, so the failed call meets a build.
  std::string conf = DaemonRun::testConfig();
  conf.replace(conf.find("\"Global\": \"30\""), 14, "\"Global\": \"10\"");
  DaemonRun run({"-H", host.dir(), "--conf-text", conf});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  Json::Value devices;
  for (const Record& r : run.records())
    if (const Json::Value* d = fcDevices(r)) {
      devices = *d;
      break;
    }
  ASSERT_EQ(devices.size(), 3u) << run.describe();
  EXPECT_EQ(devices[0]["WWPN"].asString(), "22:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(devices[0]["Status"]["State"].asString(), "Online");

  host.write("fc-port-fail", "1 vmhba2 1\n");
  ASSERT_TRUE(
      DaemonRun::waitUntil([&] { return firstEvent(run.records(), 384) != nullptr; }, seconds(90)))
      << run.describe();
  std::vector<Record> records = run.records();
  std::vector<std::pair<int, std::string>> events;
  for (const Record& r : records) {
    if (r.name != "MPEventGen" || !r.json.isObject()) continue;
    if (r.json["VariableData"]["Type"].asString() != "FibreChannelDevice") continue;
    events.emplace_back(r.json["ID"].asInt(), r.json["VariableData"]["Data"]["WWPN"].asString());
  }
  const std::vector<std::pair<int, std::string>> expected = {{386, "21:00:00:24:ff:7e:1a:00"},
                                                             {384, "22:00:00:24:ff:7e:1a:00"}};
  EXPECT_EQ(events, expected) << run.describe();
  EXPECT_EQ(host.read("fc-port-fail"), "0 vmhba2 1\n");

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

}  // namespace
