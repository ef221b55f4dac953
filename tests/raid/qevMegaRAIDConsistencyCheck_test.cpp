// Consistency-check tracking per volume, and the payload every volume event carries.
#include <gtest/gtest.h>

#include "raid/qevLogicalDiskExtInfo.h"
#include "raid_fixture.h"

namespace {

// Feeds consistency-check events to a controller one at a time and compares the state left in the
// volume with the events a fake storage manager received. The volume carries the state between
// events: the last result, an error flag for the current pass and a message. The first test sets
// that state by hand for single events, the second lets a whole pass build it up. The last test
// needs no controller and looks at the payload built from a volume and its drives.
const std::string kClosing = ". Please refer to MegaRAID Software User Guide for further details.";

// The first three fields are the volume's state and the event code going in; the rest is what must
// come out.
struct Case {
  int lastResult;
  bool error;
  uint32_t code;
  // Expected.
  bool handled;
  int newResult;
  int event;           // 0: none
  const char* detail;  // bracketed detail of the event text, "" for none
};

// An event goes out only if the stored result moves. Code 58 stores 1 without an error and 2 with
// one, so from 0 it raises 683, while from 1 without an error, or from 2 with one, it raises
// nothing. Some stored results are not overwritten: -1 survives codes 56 and 61, and 6 survives
// code 58. Codes 66 and 414 are handled without any change, and 55 is not handled.
TEST(MegaRAIDConsistencyCheck, ResultsRaiseOnlyWhenTheStoredResultChanges) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::FakeStorageManager raised;
  // Reference counted: the release at the end of the test gives up this reference, so there is no
  // delete.
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->bindManager(&raised);
  const std::vector<Case> cases = {
      {0, false, 56, true, 3, 681, ""}, {0, true, 56, true, 3, 681, "first error"},
      {3, false, 56, true, 3, 0, ""},   {-1, true, 56, true, -1, 0, ""},
      {0, false, 58, true, 1, 683, ""}, {0, true, 58, true, 2, 683, "first error"},
      {1, false, 58, true, 1, 0, ""},   {1, true, 58, true, 2, 683, "first error"},
      {2, false, 58, true, 1, 683, ""}, {2, true, 58, true, 2, 0, ""},
      {6, false, 58, true, 6, 0, ""},   {4, false, 59, true, 2, 683, ""},
      {2, true, 59, true, 2, 0, ""},    {5, false, 61, true, 4, 681, ""},
      {4, false, 61, true, 4, 0, ""},   {-1, true, 61, true, -1, 0, ""},
      {4, false, 62, true, 5, 681, ""}, {5, false, 62, true, 5, 0, ""},
      {0, false, 66, true, 0, 0, ""},   {0, false, 414, true, 0, 0, ""},
      {0, false, 55, false, 0, 0, ""},
  };
  // The fake manager keeps events from all cases, so each case compares against the number seen
  // before it.
  size_t seen = 0;
  for (const Case& k : cases) {
    qevLogicalDiskInfo v;
    v.setDurableName("600605b00d9ac6a02c3e54f8061f2a10");
    v.setLastCCResult(k.lastResult);
    v.setErrorInCurrentPass(k.error);
    // Without an error the volume still holds a message. It must stay in place and must not show
    // up in the event text.
    v.setCCEventMessage(k.error ? "first error" : "old message");
    QEV_SAS_EVENT_DETAIL e;
    e.code = k.code;
    e.description = "Consistency check done";
    const std::string what = std::to_string(k.code) + " from " + std::to_string(k.lastResult);
    EXPECT_EQ(c->processConsistencyCheckEvents(v, &e), k.handled) << what;
    EXPECT_EQ(v.getLastCCResult(), k.newResult) << what;
    // These five codes clear the error flag even when no event is raised, as with 56 from -1. The
    // message is kept, as the next check shows.
    const bool result =
        k.code == 56 || k.code == 58 || k.code == 59 || k.code == 61 || k.code == 62;
    EXPECT_EQ(v.getErrorInCurrentPass(), result ? false : k.error) << what;
    EXPECT_EQ(v.getCCEventMessage(), k.error ? "first error" : "old message") << what;
    std::vector<Json::Value> events = raised.events();
    // Asserted rather than expected, because the last event is read below.
    ASSERT_EQ(events.size(), seen + (k.event ? 1 : 0)) << what;
    if (k.event) {
      const Json::Value& ev = events.back();
      EXPECT_EQ(ev["ID"].asInt(), k.event) << what;
      // For code 58 with an error this gives "[Msg # 0x003a] Consistency check done, (first
      // error)" and then the closing sentence. The volume must keep the same text as the event.
      std::string text = "[Msg # " + int_to_hex<int>(k.code) + "] Consistency check done";
      if (*k.detail) text += std::string(", (") + k.detail + ")";
      EXPECT_EQ(ev["VariableData"]["EventInfo"].asString(), text + kClosing) << what;
      EXPECT_EQ(v.getEventInfoString(), text + kClosing) << what;
    }
    seen = events.size();
  }
  c->release();
}

// Code 60 sets the error flag and stores its text; 63 and 57 leave that first text alone and raise
// nothing. Code 58 then finds the flag set, so the result goes from 0 to 2 and a single 683 is
// raised with the text from code 60.
TEST(MegaRAIDConsistencyCheck, APassKeepsItsFirstErrorAndLogsOldAndNewState) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::FakeStorageManager raised;
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->bindManager(&raised);
  qevLogicalDiskInfo v;
  v.setDurableName("vol");
  QEV_SAS_EVENT_DETAIL e;
  for (auto step :
       std::vector<std::pair<uint32_t, const char*>>{{60, "Uncorrectable error on PD 03"},
                                                     {63, "Second error"},
                                                     {57, "Third"},
                                                     {58, "Completed"}}) {
    e.code = step.first;
    e.description = step.second;
    EXPECT_TRUE(c->processConsistencyCheckEvents(v, &e));
  }
  EXPECT_EQ(v.getLastCCResult(), 2);
  EXPECT_FALSE(v.getErrorInCurrentPass());
  EXPECT_EQ(v.getCCEventMessage(), "Uncorrectable error on PD 03");
  ASSERT_EQ(raised.ids(), std::vector<int>({683}));
  EXPECT_EQ(raised.events()[0]["VariableData"]["EventInfo"].asString(),
            "[Msg # 0x003a] Completed, (Uncorrectable error on PD 03)" + kClosing);
  // These lines belong to the last step: the old state still has the flag set, the new one has it
  // cleared and the result at 2.
  EXPECT_TRUE(host.log().logged(
      "MegaRAID CC State [vol] - Old: [0], [true], [Uncorrectable error on PD 03]"));
  EXPECT_TRUE(host.log().logged(
      "MegaRAID CC State [vol] - New: [2], [false], [Uncorrectable error on PD 03]"));
  c->release();
}

// The payload is read twice, first with an empty drive list and then with two drives, to show that
// "Drives" is left out rather than sent empty.
TEST(MegaRAIDVolumePayload, DrivesAsWholeObjectsOnlyWhenThereAreAny) {
  qevLogicalDiskExtInfo payload;
  payload.logicalDiskInfo.setDurableName("600605b00d9ac6a02c3e54f8061f2a10");
  payload.logicalDiskInfo.setRAIDLevel("RAID5");
  payload.logicalDiskInfo.setCapacityBytes(7999425282048ull);  // above 2 TiB
  payload.logicalDiskInfo.setDeviceName("naa.600605b0");
  payload.logicalDiskInfo.setEventInfoString("text");
  std::string id = "K4H2A001";
  // A drive ID on the volume is not enough to produce "Drives"; only entries in phyDiskList do.
  payload.logicalDiskInfo.addPhysicalDisk(id);
  Json::Value v = payload.getVariableData();
  EXPECT_EQ(v["Type"].asString(), "Volume");
  EXPECT_EQ(v["EventInfo"].asString(), "text");
  EXPECT_FALSE(v["Data"].isMember("Drives"));
  EXPECT_EQ(v["Data"]["CapacityBytes"].asUInt64(), 7999425282048ull);
  EXPECT_EQ(v["Data"]["VolumeType"].asString(), "RAID5");
  EXPECT_EQ(v["Data"]["Oem"]["DeviceName"].asString(), "naa.600605b0");

  for (int i = 0; i < 2; ++i) {
    qevDiskInfo d;
    d.setSerialNumber("K4H2A00" + std::to_string(i + 1));
    d.setSlot("252:" + std::to_string(i + 1));
    d.setPhysicalLocation(i == 0 ? "0102030405060708" : "FFFFFFFFFFFFFFFF");
    d.setCapacityBytes(4000787030016ull);
    payload.phyDiskList.push_back(d);
  }
  // The value fetched earlier does not follow the payload, so it has to be fetched again after the
  // drives are added.
  v = payload.getVariableData();
  const Json::Value& drives = v["Data"]["Drives"];
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]["SerialNumber"].asString(), "K4H2A001");
  EXPECT_EQ(drives[1]["Oem"]["Slot"].asString(), "252:2");
  // The location is passed on as text, unchanged, also when it is all F.
  EXPECT_EQ(drives[1]["Oem"]["PhysicalLocation"].asString(), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(drives[0]["CapacityBytes"].asUInt64(), 4000787030016ull);
  // None of these was set on the drive, yet the members must be present.
  for (const char* m : {"PartNumber", "Model", "Protocol", "MediaType", "Revision", "Manufacturer"})
    EXPECT_TRUE(drives[0].isMember(m)) << m;
  EXPECT_TRUE(payload.getInventoryData().isNull());
}

}  // namespace
