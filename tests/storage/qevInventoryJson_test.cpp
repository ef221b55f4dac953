// JSON of the storage records, each compared with a hand-written document.
#include <gtest/gtest.h>

#include <sstream>

#include "storage/qevInventoryRecords.h"
#include "support/test_log.h"

namespace {

using qevtest::TestLog;

Json::Value parse(const std::string& text);
// The empty indentation puts the whole document on one line, so a failed comparison prints two
// short texts that can be read side by side.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// Documents compare by their compact text, so 1000 read as a signed number equals an unsigned
// 1000; member order is the writer's sorted order on both sides.
#define EXPECT_JSON(actual, expectedText) EXPECT_EQ(compact(actual), compact(parse(expectedText)))

// A text that does not parse is reported with the parser's message and the text itself, and the
// test goes on with whatever was read. EXPECT_TRUE is needed here because the ASSERT macros return
// without a value and would not compile in a function that returns one.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors << "\n" << text;
  return v;
}

// Debug logging off unless the test switches it on.
class RecordJson : public ::testing::Test {
 protected:
  // The enclosure record writes two more members while debug logging is on, so the switch is put
  // in a known position before each test.
  void SetUp() override {
    log.configure(R"({"LoggingLevel": "Error", "EnableDebugLog": "false"})");
  }
  TestLog log{"qev-storage-json"};
};

// Unset texts are written as empty strings and not left out, so the default controller still shows
// its full set of members.
TEST_F(RecordJson, DefaultControllerAndPort) {
  qevStorageControllerInfo c;
  EXPECT_JSON(c.getVariableData(), R"({"Type": "Controller", "EventInfo": "",
      "Data": {"Model": "", "SerialNumber": "", "PartNumber": "", "FirmwareVersion": "",
               "Protocol": "", "Manufacturer": "",
               "Oem": {"PhysicalLocation": "", "Description": ""}}})");
  // isNull holds only for a null value; an empty object would fail here.
  EXPECT_TRUE(c.getInventoryData().isNull());
  // The port gets a state first, so the null results below show that a port writes nothing even
  // when it has something to tell.
  qevStorageControllerPortInfo p;
  p.setState(QEV_STATE_RUNNING);
  EXPECT_TRUE(p.getVariableData().isNull());
  EXPECT_TRUE(p.getInventoryData().isNull());
}

TEST_F(RecordJson, FilledController) {
  qevStorageControllerInfo c;
  c.setModel("M1");
  c.setSerialNumber("SN1");
  c.setPartNumber("PN1");
  c.setFirmwareVersion("1.0");
  c.setProtocol("SAS");
  c.setManufacturer("Maker");
  c.setPhysicalLocation("0123456789ABCDEF");
  c.setDescription("PCI 0000:3b:00.0 r001u05p1i03");
  c.setEventInfoString("text");
  c.setState(QEV_STATE_FAILED);  // not written
  // The chipset ID and the port added below are missing from the expected document. The whole text
  // is compared, so an extra member for either would fail the test.
  c.setChipsetID(1);
  qevStorageControllerPortInfo p;
  c.addControllerPort(p);
  EXPECT_JSON(c.getVariableData(), R"({"Type": "Controller", "EventInfo": "text",
      "Data": {"Model": "M1", "SerialNumber": "SN1", "PartNumber": "PN1",
               "FirmwareVersion": "1.0", "Protocol": "SAS", "Manufacturer": "Maker",
               "Oem": {"PhysicalLocation": "0123456789ABCDEF",
                       "Description": "PCI 0000:3b:00.0 r001u05p1i03"}}})");
  // The parts answer alone.
  EXPECT_JSON(c.qevStatusInfo::getVariableData(), R"({"State": "Failed", "Health": "Unknown"})");
  // The qualified name bypasses virtual dispatch and runs the base part's own version on the same
  // object. Health was not set, so it is written as "Unknown" beside the state.
  EXPECT_JSON(c.qevStatusInfo::getInventoryData(), R"({"State": "Failed", "Health": "Unknown"})");
  // The location part gives null although a physical location is set; that text reaches the JSON
  // only through the controller's "Oem" object.
  EXPECT_TRUE(c.qevIOControllerPhyLoc::getInventoryData().isNull());
}

TEST_F(RecordJson, Drive) {
  qevDiskInfo d;
  d.setSerialNumber("S1");
  d.setPartNumber("P1");
  d.setModel("MODEL");
  // This is 2^64 - 1, the largest unsigned 64-bit value. A path through a signed integer or a
  // double could not carry it unchanged.
  d.setCapacityBytes(18446744073709551615ULL);
  d.setProtocol("SATA");
  d.setMediaType("SSD");
  d.setRevision("R1");
  d.setManufacturer("Maker");
  d.setSlot("4");
  d.setPhysicalLocation("00000000000000AB");
  d.setEventInfoString("ev");
  d.setState(QEV_STATE_PREDICTIVE_FAILURE);
  d.setHealth(QEV_HEALTH_WARNING);
  // The device name has no member in the expected document.
  d.setOSDeviceName("/dev/sg1");
  Json::Value v = d.getVariableData();
  EXPECT_JSON(v, R"({"Type": "Drive", "EventInfo": "ev",
      "Data": {"SerialNumber": "S1", "PartNumber": "P1", "Model": "MODEL",
               "CapacityBytes": 18446744073709551615, "Protocol": "SATA", "MediaType": "SSD",
               "Revision": "R1", "Manufacturer": "Maker",
               "Oem": {"Slot": "4", "PhysicalLocation": "00000000000000AB"}}})");
  // isUInt64 also accepts a non-negative signed value or a fitting whole double, so the type check
  // on the next line is the one that pins unsigned storage.
  EXPECT_TRUE(v["Data"]["CapacityBytes"].isUInt64());
  EXPECT_EQ(v["Data"]["CapacityBytes"].type(), Json::uintValue);
  EXPECT_TRUE(d.getInventoryData().isNull());
  // No state anywhere in the drive's variable data; its status part answers alone.
  EXPECT_EQ(v.toStyledString().find("Predictive"), std::string::npos);
  EXPECT_JSON(d.qevDiskStatusInfo::getVariableData(),
              R"({"State": "Predictive failure", "Health": "Warning"})");
  // Unlike the controller's status part, which writes the same object for both calls, the drive's
  // status part has no inventory data.
  EXPECT_TRUE(d.qevDiskStatusInfo::getInventoryData().isNull());
  EXPECT_TRUE(d.qevDiskPhyLoc::getInventoryData().isNull());
}

// The RAID level is written under the name "VolumeType", while the description and the logical
// disk ID are written nowhere.
TEST_F(RecordJson, VolumeWithAndWithoutMembers) {
  qevLogicalDiskInfo v;
  v.setDurableName("DN");
  v.setRAIDLevel("RAID5");
  v.setCapacityBytes(1000);
  v.setDeviceName("/dev/sdb");
  v.setDescription("not written");
  v.setLogicalDiskID("2");
  // With no member disks the "Drives" key is absent altogether; an empty array would make the
  // texts differ.
  EXPECT_JSON(v.getVariableData(), R"({"Type": "Volume", "EventInfo": "",
      "Data": {"DurableName": "DN", "VolumeType": "RAID5", "CapacityBytes": 1000,
               "Oem": {"DeviceName": "/dev/sdb"}}})");
  std::string three = "3", four = "4";
  v.addPhysicalDisk(three);
  v.addPhysicalDisk(four);
  v.setEventInfoString("e");
  // After two additions "Drives" appears, holding the IDs as strings in the order they were added.
  EXPECT_JSON(v.getVariableData(), R"({"Type": "Volume", "EventInfo": "e",
      "Data": {"DurableName": "DN", "VolumeType": "RAID5", "CapacityBytes": 1000,
               "Drives": ["3", "4"], "Oem": {"DeviceName": "/dev/sdb"}}})");
  EXPECT_TRUE(v.getInventoryData().isNull());
  // The OEM part alone gives the object that the full document nests under "Oem".
  EXPECT_JSON(v.qevLogicalDiskOEMInfo::getVariableData(), R"({"DeviceName": "/dev/sdb"})");
}

// Both counts are filled in here for every enclosure test, so when they are missing from the JSON
// the reason is the debug switch and not an unset value.
qevStorageEnclosureInfo enclosure() {
  qevStorageEnclosureInfo e;
  e.setFirmwareVersion("F");
  e.setModel("8 SFF");
  e.setType("Backplane");
  e.setPartNumber("P");
  e.setSerialNumber("S");
  e.setBox(1);
  e.setBayCount(8);
  e.setSegmentCount(2);
  e.setPhysicalLocation("00000000000000CC");
  e.setControllerPCILocation("0000:3b:00.0");  // not written
  // The enclosure type appears in neither document. State and health appear only in the inventory
  // data, under "Status".
  e.setEnclosureType(QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL);
  e.setState(QEV_STATE_OPTIMAL);
  e.setHealth(QEV_HEALTH_OK);
  return e;
}

TEST_F(RecordJson, EnclosureWithoutDebugLogging) {
  qevStorageEnclosureInfo e = enclosure();
  EXPECT_JSON(e.getVariableData(), R"({"Type": "StorageEnclosure", "EventInfo": "",
      "Data": {"FirmwareVersion": "F", "Model": "8 SFF", "Type": "Backplane", "PartNumber": "P",
               "SerialNumber": "S", "Oem": {"Box": 1, "PhysicalLocation": "00000000000000CC"}}})");
  // The inventory data is flat: it has no "Type": "StorageEnclosure", "EventInfo" or "Data"
  // wrapper, and its own "Type" is the enclosure's type text.
  EXPECT_JSON(e.getInventoryData(), R"({"FirmwareVersion": "F", "Model": "8 SFF",
      "Type": "Backplane", "PartNumber": "P", "SerialNumber": "S",
      "Status": {"State": "Optimal", "Health": "OK"},
      "Oem": {"Box": 1, "PhysicalLocation": "00000000000000CC"}})");
  EXPECT_JSON(e.qevStorageEnclosureOEMInfo::getInventoryData(),
              R"({"Box": 1, "PhysicalLocation": "00000000000000CC"})");
}

TEST_F(RecordJson, EnclosureCountsOnlyWhileDebugLoggingIsOn) {
  // The record is built while debug logging is still off and serialised after it is switched on,
  // so the counts depend on the switch at the time of the call and not at construction.
  qevStorageEnclosureInfo e = enclosure();
  log.configure(TestLog::debugConfig());
  const char* oem =
      R"({"Box": 1, "PhysicalLocation": "00000000000000CC", "BayCount": 8, "SegmentCount": 2})";
  EXPECT_JSON(e.getVariableData()["Data"]["Oem"], oem);
  EXPECT_JSON(e.getInventoryData()["Oem"], oem);
  // The switch is read on every call.
  log.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "false"})");
  // The same object loses its counts again as soon as the switch is off.
  EXPECT_JSON(e.getVariableData()["Data"]["Oem"],
              R"({"Box": 1, "PhysicalLocation": "00000000000000CC"})");
}

// A derived record that replaces a getter changes its JSON; "EventInfo" is the stored text.
class RenamedDrive : public qevDiskInfo {
 public:
  // The stored model stays empty in the test, so "renamed" can reach the JSON only through this
  // override.
  std::string getModel() override { return "renamed"; }
  std::string getEventInfoString() override { return "not used"; }
};

TEST_F(RecordJson, GettersAreVirtualButEventInfoIsTheStoredText) {
  RenamedDrive d;
  d.setEventInfoString("stored");
  Json::Value v = d.getVariableData();
  EXPECT_EQ(v["Data"]["Model"], "renamed");
  EXPECT_EQ(v["EventInfo"], "stored");
  // The call through the base reference still reaches the drive's version, since RenamedDrive
  // replaces two getters but not getVariableData.
  qevInventoryBase& base = d;
  EXPECT_EQ(base.getVariableData()["Type"], "Drive");
}

}  // namespace
