// Storage events and the storage test events with their sample records, as the management
// controller receives them.
#include <gtest/gtest.h>

#include <sstream>

#include "core/qevJsonAggregator.h"
#include "core/qevServer.h"
#include "foundation/qevJsonText.h"
#include "storage/SASResourceManager.h"
#include "support/hardware_fakes.h"
#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::EventCapture;
using qevtest::HostFacts;
using qevtest::TestLog;

// A syntax error in the sample text is reported as a test failure, and the value is returned all
// the same.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
  return v;
}
// Both sides are written in the same compact form, so spaces and line breaks in the samples do not
// count, nor does key order, since jsoncpp keeps members sorted. As a macro it reports a mismatch
// at the line of the caller.
#define EXPECT_JSON(actual, text) \
  EXPECT_EQ(qev::writeCompact(actual), qev::writeCompact(parse(text)))

const char kLocation[] = "0123456789ABCDEF";

// The %s is filled by fill(). In the controller samples it stands for the description, which
// depends on the host; in the drive sample it is the physical location.
const char kFirstController[] = R"({"Type": "Controller", "EventInfo": "Injected Event",
    "Data": {"Model": "Intel C600/X79 series chipset SATA RAID Controller", "SerialNumber": "",
             "PartNumber": "", "FirmwareVersion": "5.0.0.1139", "Protocol": "SAS/SATA",
             "Manufacturer": "Intel Corporation",
             "Oem": {"PhysicalLocation": "0123456789ABCDEF", "Description": "%s"}}})";
const char kSecondController[] = R"({"Type": "Controller", "EventInfo": "Injected Event",
    "Data": {"Model": "Adaptec SmartRAID 3154-24i Controller", "SerialNumber": "SAMPLECTL01",
             "PartNumber": "", "FirmwareVersion": "1.98-0", "Protocol": "SAS/SATA",
             "Manufacturer": "",
             "Oem": {"PhysicalLocation": "0123456789ABCDEF", "Description": "%s"}}})";
const char kDrive[] = R"({"Type": "Drive", "EventInfo": "Injected Event",
    "Data": {"SerialNumber": "SAMPLE01", "PartNumber": "", "Model": "SAMPLEDRV1TB",
             "CapacityBytes": 1000204886016, "Protocol": "SAS/SATA", "MediaType": "HDD",
             "Revision": "SN03", "Manufacturer": "YX",
             "Oem": {"Slot": "2", "PhysicalLocation": "%s"}}})";
const char kVolume[] = R"({"Type": "Volume", "EventInfo": "Injected Event",
    "Data": {"DurableName": "0123456789ABCDEF0123456789ABCDEF", "VolumeType": "RAID1",
             "CapacityBytes": 999653638144, "Drives": ["SAMPLE01"],
             "Oem": {"DeviceName": "/dev/sde"}}})";

// Plain text replacement of the first %s, without JSON escaping. The template must contain one:
// otherwise find gives npos and replace throws.
std::string fill(const char* text, const std::string& value) {
  std::string s = text;
  return s.replace(s.find("%s"), 2, value);
}

class StorageEvents : public ::testing::Test {
 protected:
  void SetUp() override { log.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "false"})"); }
  TestLog log{"qev-sas-events"};
  EventCapture events;
};

TEST_F(StorageEvents, TestEventsCarryTheirSampleRecords) {
  // The ids share a few sample records, and the last two must send nothing at all. Every id is run
  // against every family below.
  const struct {
    int id;
    const char* record;  // null: no event
    bool firstController;
  } cases[] = {
      {397, kFirstController, true},
      {398, kFirstController, true},
      {538, kDrive, false},
      {539, kDrive, false},
      {540, kDrive, false},
      {681, kVolume, false},
      {683, kVolume, false},
      {1179, kSecondController, false},
      {1180, kSecondController, false},
      {1181, kSecondController, false},
      {1182, kSecondController, false},
      {1183, kSecondController, false},
      {600, nullptr, false},
      {708, nullptr, false},
  };
  // The host's family string selects the description of the two controller samples; a family that
  // is not known leaves it empty.
  const struct {
    const char* family;
    const char *first, *second;
  } families[] = {
      {"7305PID94617702", "PCI 0000:00:17.0 r001u01p0i00", "PCI 0000:24:00.0 r001u01p0i03"},
      {"7305PID94718824", "PCI 0000:00:17.0 r001i01s00", "PCI 0000:24:00.0 r001i01s03"},
      {"7305PID94718813", "PCI 0000:00:17.0 r001i01s00", "PCI 0000:24:00.0 r001i01s03"},
      {"SOMETHING-ELSE", "", ""},
  };
  for (const auto& f : families) {
    // Lives for one round of the loop, so each family is in force for all the ids and gone before
    // the next one is set.
    HostFacts host(f.family, {});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.family) + " " + std::to_string(c.id));
      // The capture is shared by all rounds; clearing it lets the size check below count this id's
      // event alone.
      events.clear();
      SASResourceManager::generateTestEvent(c.id, kLocation, false);
      auto sent = events.events();
      if (c.record == nullptr) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      ASSERT_EQ(sent.size(), 1u);
      const Json::Value& e = sent[0];
      EXPECT_EQ(e["ID"], c.id);
      EXPECT_EQ(e["Source"], "QEV-CLI");
      std::string expected = c.record;
      // These compare addresses, not text: each row points to one of the arrays above. The volume
      // sample has no %s, so it must not go through fill().
      if (c.record == kDrive) expected = fill(kDrive, kLocation);
      if (c.record == kFirstController) expected = fill(kFirstController, f.first);
      if (c.record == kSecondController) expected = fill(kSecondController, f.second);
      EXPECT_JSON(e["VariableData"], expected.c_str());
      if (c.record == kVolume) {
        // A volume sample's location is "NotAvailable", which the record leaves out.
        EXPECT_FALSE(e.isMember("PhysicalLocation"));
      } else {
        EXPECT_EQ(e["PhysicalLocation"], kLocation);
      }
    }
  }
}

TEST_F(StorageEvents, DriveSampleWithAnEmptyLocation) {
  HostFacts host("", {});
  SASResourceManager::generateTestEvent(538, "", false);
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);
  // An empty location is left out at the top level of the event but stays as an empty string
  // inside the drive's own data.
  EXPECT_FALSE(sent[0].isMember("PhysicalLocation"));
  EXPECT_EQ(sent[0]["VariableData"]["Data"]["Oem"]["Slot"], "2");
  EXPECT_EQ(sent[0]["VariableData"]["Data"]["Oem"]["PhysicalLocation"], "");
}

TEST_F(StorageEvents, TheRequestServerHandsStorageIdsToTheStorageManager) {
  HostFacts host("", {});
  // The call takes a modifiable buffer, hence an array and not a literal. The id and the location
  // are separated by one space.
  char request[] = "1180 00000000000000AB";
  sendTestEventWithEventId(request);
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["ID"], 1180);
  EXPECT_EQ(sent[0]["Source"], "QEV-CLI");
  EXPECT_EQ(sent[0]["PhysicalLocation"], "00000000000000AB");
  EXPECT_EQ(sent[0]["VariableData"]["Data"]["SerialNumber"], "SAMPLECTL01");
}

TEST_F(StorageEvents, EventFormsWithAndWithoutLocation) {
  HostFacts host("", {});
  qevLogicalDiskInfo v;
  v.setDurableName("DN");
  v.setEventInfoString("Volume text");
  // This form takes no location, so the event has no PhysicalLocation member; the disk form below
  // passes one.
  SASResourceManager::generateEvent(681, false, v);
  qevDiskInfo d;
  d.setSerialNumber("S1");
  d.setEventInfoString("%s%n%s");  // outside text is never a format
  SASResourceManager::generateEvent(538, "00000000000000CD", true, d);
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["ID"], 681);
  // Real events name "QEV" as their source, while the test events above name "QEV-CLI"; a receiver
  // can tell them apart by this.
  EXPECT_EQ(sent[0]["Source"], "QEV");
  EXPECT_FALSE(sent[0].isMember("PhysicalLocation"));
  EXPECT_EQ(sent[0]["VariableData"]["EventInfo"], "Volume text");
  EXPECT_EQ(sent[1]["ID"], 538);
  EXPECT_EQ(sent[1]["Source"], "QEV");
  EXPECT_EQ(sent[1]["PhysicalLocation"], "00000000000000CD");
  EXPECT_EQ(sent[1]["VariableData"]["EventInfo"], "%s%n%s");
  // Only its presence is checked, because the value depends on when the test runs.
  EXPECT_FALSE(sent[1]["EventTime"].asString().empty());
}

TEST_F(StorageEvents, NothingPassesBeforeTheFirstInventoryPush) {
  HostFacts host("", {});
  qev::testing::resetAggregator();  // the gate closed again
  // Both ids send an event in the sample test above, so an empty capture here is due to the closed
  // gate and not to an id without a record. Test events and real ones are both held back.
  SASResourceManager::generateTestEvent(397, kLocation, false);
  qevDiskInfo d;
  SASResourceManager::generateEvent(539, kLocation, true, d);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
