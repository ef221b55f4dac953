// Fibre Channel inventory entries and events: the document of the stand-in's adapters against a
// hand-written one, the port events with their members, and the test events.
#include <gtest/gtest.h>

#include <string>

#include "fc_fixture.h"
#include "support/built_tables.h"

namespace {

using qevtest::FcAdapter;

// The part number the build's model table gives the card of SetUp on the first family.
std::string cardPartNumber() {
  return qevtest::built::fcPartNumber({0x1077, 0x2261, 0x7305, 0x029b}, "7305PID94617702");
}

Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
  return v;
}

class FCEvents : public qevtest::FcFixture {
 protected:
  void SetUp() override {
    FcFixture::SetUp();
    qevUtils::platformFamily = "7305PID94617702";
    hostKnows("vmhba2", "20:00:00:24:ff:7e:1a:00", "0000:3b:00.0", "r001u05p1i03");
    pciIds("0000:3b:00.0", "0x1077", "0x2261", "0x7305", "0x029b");
  }
  // Builds with the adapter's port in `state`.
  void buildWith(const std::string& state) {
    writeHost({FcAdapter{"vmhba2", "20:00:00:24:ff:7e:1a:00", {state}}});
    rm_.cacheBuild();
  }
};

TEST_F(FCEvents, DocumentOfTheAdapters) {
  writeHost({FcAdapter{"vmhba2", "20:00:00:24:ff:7e:1a:00", {"ONLINE"}},
             FcAdapter{"vmhba7", "20:00:00:00:00:00:00:07", {"BYPASSED"}}});
  rm_.cacheBuild();
  std::vector<Json::Value> doc = inventory();
  ASSERT_EQ(doc.size(), 2u);
  Json::Value first = parse(R"({
    "Model": "Sample 32Gb FC HBA", "SerialNumber": "SN-0001", "PartNumber": "",
    "FirmwareVersion": "9.08.02", "RomVersion": "3.67",
    "WWPN": "21:00:00:24:ff:7e:1a:00", "WWNN": "20:00:00:24:ff:7e:1a:00", "Manufacturer": "",
    "Oem": {"Description": "PCI 0000:3b:00.0 r001u05p1i03", "PhysicalLocation": "FFFFFFFFFFFFFFFF"},
    "Status": {"State": "Online", "Health": "OK"}})");
  first["PartNumber"] = cardPartNumber();
  EXPECT_EQ(doc[0], first);
  // An adapter the host does not list: no PCI facts.
  EXPECT_EQ(doc[1], parse(R"({
    "Model": "Sample 32Gb FC HBA", "SerialNumber": "SN-0001", "PartNumber": "",
    "FirmwareVersion": "9.08.02", "RomVersion": "3.67",
    "WWPN": "21:00:00:00:00:00:00:07", "WWNN": "20:00:00:00:00:00:00:07", "Manufacturer": "",
    "Oem": {"Description": "", "PhysicalLocation": "FFFFFFFFFFFFFFFF"},
    "Status": {"State": "Bypassed", "Health": "Warning"}})"));
}

TEST_F(FCEvents, EntryOfARecordWithItsPresets) {
  qevFCDeviceInfo presets;
  Json::Value entry;
  rm_.jsonInventory(entry, presets);
  EXPECT_EQ(entry, parse(R"({
    "Model": "Not Available", "SerialNumber": "Not Available", "PartNumber": "Not Available",
    "FirmwareVersion": "Not Available", "RomVersion": "Not Available", "WWPN": "Not Available",
    "WWNN": "Not Available", "Manufacturer": "Not Available",
    "Oem": {"Description": "", "PhysicalLocation": "Not Available"}})"));
  EXPECT_EQ(qevResourceStateMap[presets.getqevFCStatus().getFCDeviceState()],
            std::string("Unknown"));
  EXPECT_EQ(qevResourceHealthMap[presets.getqevFCStatus().getFCDeviceHealth()],
            std::string("Unknown"));
}

TEST_F(FCEvents, PortEventsFollowHealthChanges) {
  struct Case {
    const char* from;
    const char* to;
    int id;  // 0: none
    const char* info;
  } cases[] = {
      {"ONLINE", "LINK DOWN", 386,
       "Fibre channel device port has changed to a state of link down. Check the FC cabling to "
       "this port."},
      {"LINK DOWN", "ONLINE", 384, ""},
      {"ONLINE", "OFFLINE", 385,
       "The Fibre Channel device port has gone offline. Refer to /var/log/messages for further "
       "details."},
      {"OFFLINE", "ERROR", 388,
       "The Fibre Channel device port has failed. Refer to /var/log/messages for further "
       "details."},
      {"LINK DOWN", "ERROR", 0, ""},  // both "Critical"
      {"ONLINE", "BYPASSED", 0, ""},  // a health change without an event
      {"ONLINE", "ONLINE", 0, ""},
  };
  for (const Case& c : cases) {
    qev::testing::resetFCResourceManager(&rm_);
    ipmi_.clearRecords();
    buildWith(c.from);
    EXPECT_TRUE(events().empty()) << "the first build has nothing to compare with";
    buildWith(c.to);
    std::vector<Json::Value> ev = events();
    if (c.id == 0) {
      EXPECT_TRUE(ev.empty()) << c.from << " -> " << c.to;
      continue;
    }
    ASSERT_EQ(ev.size(), 1u) << c.from << " -> " << c.to;
    const Json::Value& e = ev[0];
    EXPECT_EQ(e["ID"].asInt(), c.id);
    EXPECT_EQ(e["Source"].asString(), "QEV");
    EXPECT_EQ(e["PhysicalLocation"].asString(), "FFFFFFFFFFFFFFFF");
    const Json::Value& vd = e["VariableData"];
    EXPECT_EQ(vd["Type"].asString(), "FibreChannelDevice");
    EXPECT_EQ(vd["EventInfo"].asString(), c.info);
    Json::Value expected = inventory()[0];
    expected.removeMember("Status");
    EXPECT_EQ(vd["Data"], expected);
  }
}

TEST_F(FCEvents, RuleComparesWithTheEarlierRecordOfTheNodeAndAdapterName) {
  const std::string node = "20:00:00:24:ff:7e:1a:00";
  EXPECT_EQ(rm_.compareStatus(node, "vmhba2", QEV_HEALTH_CRITICAL, QEV_STATE_LINKDOWN),
            std::make_pair(0, std::string()));
  // Two adapters share the node name.
  writeHost({FcAdapter{"vmhba2", node, {"ONLINE"}}, FcAdapter{"vmhba3", node, {"LINK DOWN"}}});
  rm_.cacheBuild();
  writeHost({});
  rm_.cacheBuild();  // no adapter: the earlier records stay the reference
  struct Case {
    const char* node;
    const char* adapter;
    QEV_RESOURCE_HEALTH health;
    QEV_RESOURCE_STATE state;
    std::pair<int, std::string> expected;
  } cases[] = {
      {node.c_str(), "vmhba2", QEV_HEALTH_CRITICAL, QEV_STATE_LINKDOWN, {386, "Online"}},
      {node.c_str(), "vmhba2", QEV_HEALTH_OK, QEV_STATE_ONLINE, {0, ""}},
      {node.c_str(), "vmhba3", QEV_HEALTH_CRITICAL, QEV_STATE_LINKDOWN, {0, ""}},  // unchanged
      {node.c_str(), "vmhba3", QEV_HEALTH_OK, QEV_STATE_ONLINE, {384, "Linkdown"}},
      {node.c_str(), "vmhba9", QEV_HEALTH_CRITICAL, QEV_STATE_LINKDOWN, {0, ""}},
      {"20:00:00:00:00:00:00:99", "vmhba2", QEV_HEALTH_CRITICAL, QEV_STATE_LINKDOWN, {0, ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rm_.compareStatus(c.node, c.adapter, c.health, c.state), c.expected)
        << c.node << " " << c.adapter << " " << c.state;
}

// A port call that fails for one build: the adapter is still the same adapter, whichever of its
// ports answered. A card whose second port (online) fails reports its first (link down) for that
// build, then its second again; a single port that fails reports "Unknown" and then its state.
TEST_F(FCEvents, AnAdapterIsPairedWhicheverPortAnswered) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    const char* failure;  // fc-port-fail
    std::vector<int> events;
    std::vector<std::string> eventPorts;  // the WWPN each event carries
  };
  // clang-format off
  const Case cases[] = {
      {"second port fails", {"LINK DOWN", "ONLINE"}, "1 vmhba2 1", {386, 384},
       {"21:00:00:24:ff:7e:1a:00", "22:00:00:24:ff:7e:1a:00"}},
      {"only port fails", {"ONLINE"}, "1 vmhba2", {384}, {"21:00:00:24:ff:7e:1a:00"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    qev::testing::resetFCResourceManager(&rm_);
    ipmi_.clearRecords();
    writeHost({FcAdapter{"vmhba2", "20:00:00:24:ff:7e:1a:00", c.ports}});
    rm_.cacheBuild();
    std::ofstream(log_.dir() + "/fc-port-fail") << c.failure << "\n";
    rm_.cacheBuild();
    rm_.cacheBuild();
    std::vector<int> ids;
    std::vector<std::string> ports;
    for (const Json::Value& e : events()) {
      ids.push_back(e["ID"].asInt());
      ports.push_back(e["VariableData"]["Data"]["WWPN"].asString());
    }
    EXPECT_EQ(ids, c.events) << c.name;
    EXPECT_EQ(ports, c.eventPorts) << c.name;
  }
}

// Two ports of one card, sharing the node name, one online and one down: builds that see no
// change raise nothing, and each adapter keeps its own card facts.
TEST_F(FCEvents, PortsSharingANodeNameAreToldApart) {
  const std::string node = "20:00:00:24:ff:7e:1a:00";
  FcAdapter up{"vmhba2", node, {"ONLINE"}}, down{"vmhba3", node, {"LINK DOWN"}};
  up.portWWNs = {"21:00:00:24:ff:7e:1a:00"};
  down.portWWNs = {"21:00:00:24:ff:7e:1a:01"};
  hostKnows("vmhba3", node, "0000:3b:00.1", "r001u05p1i04");  // the host's node map: vmhba3 only
  writeHost({up, down});
  for (int build = 0; build < 3; ++build) rm_.cacheBuild();
  EXPECT_TRUE(events().empty());
  std::vector<Json::Value> doc = inventory();
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["Oem"]["Description"].asString(), "PCI 0000:3b:00.0 r001u05p1i03");
  EXPECT_EQ(doc[0]["PartNumber"].asString(), cardPartNumber());
  EXPECT_EQ(doc[1]["Oem"]["Description"].asString(), "PCI 0000:3b:00.1 r001u05p1i04");

  // A real change of the second port is still seen, once.
  setPortStates({{"vmhba3", "ONLINE"}});
  rm_.cacheBuild();
  rm_.cacheBuild();
  std::vector<Json::Value> ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["ID"].asInt(), 384);
  EXPECT_EQ(ev[0]["VariableData"]["Data"]["WWPN"].asString(), "21:00:00:24:ff:7e:1a:01");
}

// The same two adapters from a library that names no OS device for its ports: the port names the
// host lists beside the node names tell them apart. Where the listing prints none, the node name
// alone decides; where it lists both and none of an adapter's ports answers, neither's facts are
// taken.
TEST_F(FCEvents, WithoutOsDeviceNamesThePortNamesTellAdaptersApart) {
  const std::string node = "20:00:00:24:ff:7e:1a:00";
  const std::string port2 = "21:00:00:24:ff:7e:1a:00", port3 = "21:00:00:24:ff:7e:1a:01";
  FcAdapter a{"vmhba2", node, {"ONLINE"}}, b{"vmhba3", node, {"ONLINE"}};
  a.portWWNs = {port2};
  b.portWWNs = {port3};
  a.namesOsDevice = b.namesOsDevice = false;
  hostKnows("vmhba3", node, "0000:3b:00.1", "r001u05p1i04");  // the host's node map: vmhba3 only
  const char* const first = "PCI 0000:3b:00.0 r001u05p1i03";
  const char* const second = "PCI 0000:3b:00.1 r001u05p1i04";
  struct Case {
    const char* name;
    bool portsListed;
    const char* failure;  // fc-port-fail, "" for none
    const char* descriptions[2];
  } cases[] = {
      {"port names listed", true, "", {first, second}},
      {"no port names listed", false, "", {second, second}},
      {"the first adapter's port fails", true, "1 vmhba2", {"", second}},
  };
  for (const Case& c : cases) {
    qev::testing::resetFCResourceManager(&rm_);
    qevUtils::fcPortNameMap.clear();
    if (c.portsListed) {
      qevUtils::fcPortNameMap[{node, port2}] = "vmhba2";
      qevUtils::fcPortNameMap[{node, port3}] = "vmhba3";
    }
    std::ofstream(log_.dir() + "/fc-port-fail") << c.failure << "\n";
    writeHost({a, b});
    rm_.cacheBuild();
    std::vector<Json::Value> doc = inventory();
    ASSERT_EQ(doc.size(), 2u) << c.name;
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(doc[i]["Oem"]["Description"].asString(), c.descriptions[i]) << c.name << " " << i;
  }
}

TEST_F(FCEvents, BuildWhereNoAdapterOpensKeepsTheDocument) {
  buildWith("ONLINE");
  std::vector<Json::Value> before = inventory();
  writeHost({FcAdapter{std::string(200, 'n'), "20:00:00:24:ff:7e:1a:00"}});
  rm_.cacheBuild();
  EXPECT_EQ(inventory(), before);
}

TEST_F(FCEvents, TestEvents) {
  for (int id : {388, 383}) {
    ipmi_.clearRecords();
    rm_.generateTestEvent(id, "0123456789ABCDEF");
    std::vector<Json::Value> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["ID"].asInt(), id);
    EXPECT_EQ(ev[0]["Source"].asString(), "QEV-CLI");
    EXPECT_EQ(ev[0]["PhysicalLocation"].asString(), "0123456789ABCDEF");
    EXPECT_EQ(ev[0]["VariableData"], parse(R"json({
      "Type": "FibreChannelDevice", "EventInfo": "Injected Event",
      "Data": {"Model": "Sample 32Gb Dual-Port FC HBA, type A", "SerialNumber": "SMPLSN0001",
               "PartNumber": "SMPL01", "FirmwareVersion": "8.05.61 (d0d5)", "RomVersion": "3.54",
               "WWPN": "10:00:00:00:5e:00:53:01", "WWNN": "10:00:00:00:5e:00:53:02",
               "Manufacturer": "Not Available",
               "Oem": {"Description": "", "PhysicalLocation": "0123456789ABCDEF"}}})json"));
  }
  EXPECT_TRUE(inventory().empty());  // the manager's lists are untouched
}

TEST_F(FCEvents, EventsWaitForTheFirstInventoryPush) {
  qev::testing::resetAggregator();  // the gate is closed again
  buildWith("ONLINE");
  buildWith("LINK DOWN");
  rm_.generateTestEvent(386, "FFFFFFFFFFFFFFFF");
  EXPECT_TRUE(events().empty());
}

}  // namespace
