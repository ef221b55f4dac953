// The Ethernet manager's "EthernetDevices" entries, event 680 and the test events.
#include "core/qevFactory.h"
#include "core/qevServer.h"
#include "nic_fixture.h"

namespace {

using qevtest::NicFixture;

// State and link status follow from health: "OK" gives Running and Up, while another text,
// Critical as well as Unknown, gives Down for both. The serial number is left unset and appears as
// an empty string in the document.
PhyAdapterInventory adapter(const std::string& name, const std::string& health) {
  PhyAdapterInventory a;
  a.setIntfName(name);
  a.setDeviceName(name);
  a.setNICModel("Sample Dual-Port 10GBASE-T LOM");
  a.setPartNumber("SMP-SP-0101");
  a.setFirmVersion("3.60");
  a.setMACAddress("3c:ec:ef:12:34:50");
  a.setSpeed(10000);
  a.setManufacturer("Intel Corporation");
  a.setPCIDescription("PCI 0000:18:00.0 r001u05p0i01");
  a.setPhyLocation("0301050001EE8135");
  a.setHealth(health);
  a.setState(health == "OK" ? "Running" : "Down");
  a.setLinkStatus(health == "OK" ? "Up" : "Down");
  return a;
}

// Malformed text is reported as a test failure with the parser's message, but the function still
// returns, so a comparison made with the result may fail as well.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  std::string errs;
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << errs;
  return v;
}

class NicDocumentTest : public NicFixture {};

TEST_F(NicDocumentTest, EntriesMatchTheExpectedDocument) {
  // Zero speed and empty texts must stay in the entry as keys with those values; the comparison
  // below would fail if they were left out.
  PhyAdapterInventory down = adapter("vmnic1", "Unknown");
  down.setSpeed(0);
  down.setSerialNumber("");
  down.setManufacturer("");
  qev::testing::setNICAdapters({adapter("vmnic0", "OK"), down}, {});
  // Builds the entries from the current adapter list; getInventoryJsonObject then hands out what
  // this call stored. A changed list therefore shows here after another build.
  rm_.createJsonStringUsingJsonCpp();
  std::vector<Json::Value> entries;
  ASSERT_EQ(rm_.getInventoryJsonObject(entries), 0);
  Json::Value got(Json::arrayValue);
  for (const auto& e : entries) got.append(e);
  const Json::Value expected = parse(R"([
    {"Model": "Sample Dual-Port 10GBASE-T LOM", "SerialNumber": "", "PartNumber": "SMP-SP-0101",
     "FirmwareVersion": "3.60", "MACAddress": "3c:ec:ef:12:34:50", "SpeedMbps": 10000,
     "Manufacturer": "Intel Corporation",
     "Oem": {"DeviceName": "vmnic0", "Description": "PCI 0000:18:00.0 r001u05p0i01",
             "PhysicalLocation": "0301050001EE8135"},
     "Status": {"State": "Running", "Health": "OK"}},
    {"Model": "Sample Dual-Port 10GBASE-T LOM", "SerialNumber": "", "PartNumber": "SMP-SP-0101",
     "FirmwareVersion": "3.60", "MACAddress": "3c:ec:ef:12:34:50", "SpeedMbps": 0,
     "Manufacturer": "",
     "Oem": {"DeviceName": "vmnic1", "Description": "PCI 0000:18:00.0 r001u05p0i01",
             "PhysicalLocation": "0301050001EE8135"},
     "Status": {"State": "Down", "Health": "Unknown"}}])");
  EXPECT_EQ(got, expected) << got.toStyledString();
  EXPECT_TRUE(got[0]["SpeedMbps"].isInt());
  // JsonCpp keeps object keys in sorted order, which is why the logged entry starts with
  // FirmwareVersion although the model is set first.
  EXPECT_TRUE(log_.logged("Printing Ethernet Instance 1:    {\"FirmwareVersion\""));

  // An empty adapter list keeps the entries of the last build that found adapters.
  qev::testing::setNICAdapters({}, {});
  rm_.createJsonStringUsingJsonCpp();
  // entries still holds the two values of the first call, so a call that appended to it would
  // leave four.
  ASSERT_EQ(rm_.getInventoryJsonObject(entries), 0);
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(NicDocumentTest, LinkEventOnlyOnAReturnToOk) {
  const struct {
    const char* before;
    const char* now;
    bool event;
    bool changeLine;
  } table[] = {
      {"Critical", "OK", true, false}, {"Unknown", "OK", true, false},
      {"OK", "OK", false, false},      {"OK", "Critical", false, false},
      {"OK", "Warning", false, true},  {"OK", "Unknown", false, true},
  };
  // The event marks recovery: a previous health other than OK followed by OK. Turning to Warning
  // or Unknown gives a log line alone, and OK to Critical gives neither. Records and log are
  // cleared for each case so that the counts belong to it.
  for (const auto& c : table) {
    ipmi_.clearRecords();
    log_.clear();
    // The first list is the current one and the second the previous one, the reverse of the order
    // in which the table names them.
    qev::testing::setNICAdapters({adapter("vmnic0", c.now)}, {adapter("vmnic0", c.before)});
    rm_.compareStatusAndGenerateEvent();
    const std::string what = std::string(c.before) + " -> " + c.now;
    EXPECT_EQ(events().size(), c.event ? 1u : 0u) << what;
    EXPECT_EQ(log_.count("State change noticed from " + std::string(c.before) + " to " + c.now),
              c.changeLine ? 1 : 0)
        << what;
  }

  ipmi_.clearRecords();
  qev::testing::setNICAdapters({adapter("vmnic0", "OK")}, {adapter("vmnic0", "Critical")});
  rm_.compareStatusAndGenerateEvent();
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["ID"].asInt(), 680);
  EXPECT_EQ(ev[0]["Source"].asString(), "QEV");
  EXPECT_EQ(ev[0]["PhysicalLocation"].asString(), "0301050001EE8135");
  const Json::Value& vd = ev[0]["VariableData"];
  EXPECT_EQ(vd["Type"].asString(), "EthernetDevice");
  EXPECT_EQ(vd["EventInfo"].asString(), "");
  EXPECT_EQ(vd["Data"]["Oem"]["DeviceName"].asString(), "vmnic0");
  // The event carries the adapter's data without the Status object that the inventory entry has.
  EXPECT_FALSE(vd["Data"].isMember("Status"));
}

TEST_F(NicDocumentTest, ComparisonMatchesByNameAndFirstPreviousDecides) {
  // Present in only one list: nothing; two previous records of one name: the first decides.
  qev::testing::setNICAdapters(
      {adapter("vmnic5", "OK"), adapter("vmnic0", "OK")},
      {adapter("vmnic6", "Critical"), adapter("vmnic0", "OK"), adapter("vmnic0", "Critical")});
  // The first previous vmnic0 record is OK, so nothing has changed; reaching the second one,
  // Critical, would send an event.
  rm_.compareStatusAndGenerateEvent();
  EXPECT_TRUE(events().empty());
  // The line is logged per comparison: vmnic0 meets vmnic6, then its first match, and stops. Going
  // on to the third record would make it 3.
  EXPECT_EQ(log_.count("Curr Intf name vmnic0"), 2) << "the walk ends at the first match";

  PhyAdapterInventory nameless = adapter("vmnic0", "OK");
  // Records are matched by interface name, which is still set, so the event is sent; without a
  // device name it has no VariableData.
  nameless.setDeviceName("");
  qev::testing::setNICAdapters({nameless}, {adapter("vmnic0", "Critical")});
  rm_.compareStatusAndGenerateEvent();
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_FALSE(ev[0].isMember("VariableData"));

  ipmi_.clearRecords();
  qev::testing::setNICAdapters({}, {adapter("vmnic0", "Critical")});
  rm_.compareStatusAndGenerateEvent();
  EXPECT_TRUE(events().empty());
}

TEST_F(NicDocumentTest, TestEventsThroughTheRequestServer) {
  qevFactory factory;
  // The factory must hand out the process-wide manager, not a new object, since the test events
  // below are sent through it.
  EXPECT_EQ(factory.createInstance(3), NICResourceManager::getInstance());

  // The text is an event number, a blank and a location. It is a writable array because the
  // function takes a plain char pointer, which a string literal cannot be passed to.
  char request[] = "680 0123456789ABCDEF";
  sendTestEventWithEventId(request);
  // Without a location the server fills in sixteen F characters, which the last check on this
  // event expects.
  char other[] = "678";
  sendTestEventWithEventId(other);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["ID"].asInt(), 680);
  EXPECT_EQ(ev[0]["Source"].asString(), "QEV-CLI");
  EXPECT_EQ(ev[0]["PhysicalLocation"].asString(), "0123456789ABCDEF");
  const Json::Value& data = ev[0]["VariableData"]["Data"];
  EXPECT_EQ(ev[0]["VariableData"]["EventInfo"].asString(), "Injected Event");
  EXPECT_EQ(data["Model"].asString(), nicTestEventModelName());
  EXPECT_EQ(data["SpeedMbps"].asInt(), 1000);
  EXPECT_EQ(data["MACAddress"].asString(), "02:00:69:17:A1:64");
  EXPECT_EQ(data["FirmwareVersion"].asString(), "3.2d 0x80000b5c 0.0.0");
  EXPECT_EQ(data["Manufacturer"].asString(), "Intel Corporation");
  EXPECT_EQ(data["Oem"]["DeviceName"].asString(), "/sys/class/net/eth0");
  EXPECT_EQ(data["Oem"]["PhysicalLocation"].asString(), "0123456789ABCDEF");
  EXPECT_EQ(data["Oem"]["Description"].asString(), "") << "another platform family";
  EXPECT_EQ(ev[1]["ID"].asInt(), 678);
  EXPECT_EQ(ev[1]["VariableData"]["EventInfo"].asString(), "Injected Event");
  EXPECT_EQ(ev[1]["PhysicalLocation"].asString(), "FFFFFFFFFFFFFFFF") << "the server's default";

  const struct {
    const char* family;
    const char* description;
  } families[] = {{"7305PID94617702", "PCI 0000:c3:00.0 r001u01p0i00"},
                  {"7305PID94718813", "PCI 0000:c3:00.0 r001i01s00"}};
  // The description depends on the platform family: both share the PCI address and differ in the
  // location text behind it. The calls go straight to the manager, so the location is passed in
  // full.
  for (const auto& f : families) {
    ipmi_.clearRecords();
    qevUtils::platformFamily = f.family;
    rm_.generateTestEvent(680, "FFFFFFFFFFFFFFFF");
    ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["VariableData"]["Data"]["Oem"]["Description"].asString(), f.description);
  }
  // The adapter in a test event is made up for that event; were it added to the list, the next
  // comparison would treat it as real hardware.
  EXPECT_TRUE(qev::testing::nicAdapters(false).empty()) << "test events touch no list";
}

}  // namespace
