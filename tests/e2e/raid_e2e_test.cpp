// The RAID storage of the sample host end to end: the inventory the daemon reports, a drive whose
// state changes while it runs, the controller's own events, and a burst of events with a stop in
// the middle of it. The RAID library stand-in answers from the run's copy of the sample host's
// raid.json and raises events when the test asks (qev-run --storelib).
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/built_tables.h"
#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::events;
using qeve2e::firstPushDone;
using qeve2e::inventories;
using qeve2e::named;
using qeve2e::Record;
using std::chrono::seconds;

// The fixed ending of the EventInfo text in the events that carry one. The checks below build the
// whole text as "[Msg # 0x0072] " plus the description plus this ending, while the records for a
// return to Online are expected with an empty EventInfo instead.
const char kClosing[] = ". Please refer to MegaRAID Software User Guide for further details.";

// The text must be well-formed JSON: neither the parse result nor errs is passed on, so a slip in
// a literal surfaces as a mismatch in the caller's comparison.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  Json::parseFromStream(b, in, &v, &errs);
  return v;
}

// The storage members of the sample host's first inventory, written by hand from sim/hosts/sample.
// Locations of the stand-in location library: kind, rack, unit, partition, slot or bay, extra,
// 8135. The 9560 card (slot 3 of the second chassis, unit 7) follows rule "8SFF Half-Width", so
// its drives are in box 1 and their bays are their slots; the 9361 card's drives on this family
// have no bay from the rules and no location. The part numbers are the build's tables' (the
// maker's rows in a product build): expectedStorage() fills them in.
const char kExpectedStorage[] = R"({
 "StorageControllers": [
  {"FirmwareVersion": "52.26.0-5179", "Manufacturer": "Broadcom / LSI",
   "Model": "Broadcom / LSI MegaRAID 9560-16i Tri-Mode Internal RAID",
   "Oem": {"Description": "PCI 0000:af:00.0 r001u07p1i03", "PhysicalLocation": "0301070103EE8135"},
   "Protocol": "SAS/SATA/NVMe", "SerialNumber": "SKA0K31742",
   "Status": {"Health": "OK", "State": "Running"}},
  {"FirmwareVersion": "24.21.0-0151", "Manufacturer": "Broadcom / LSI",
   "Model": "Broadcom / LSI MegaRAID SAS 9361-4i Controller",
   "Oem": {"Description": "PCI 0000:d8:00.0 r001u05p1i01", "PhysicalLocation": "0301050101EE8135"},
   "Protocol": "SAS/SATA", "SerialNumber": "SKB0M77120",
   "Status": {"Health": "OK", "State": "Running"}}
 ],
 "Drives": [
  {"CapacityBytes": 1000204886016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEDRV1TB",
   "Oem": {"PhysicalLocation": "3801070101038135", "Slot": "64:1"},
   "Protocol": "SAS", "Revision": "YS04", "SerialNumber": "WBN0A1B2", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 1000204886016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEDRV1TB",
   "Oem": {"PhysicalLocation": "3801070102038135", "Slot": "64:2"},
   "Protocol": "SAS", "Revision": "YS04", "SerialNumber": "WBN0C3D4", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 960197124096, "Manufacturer": "YOX", "MediaType": "SSD", "Model": "SAMPLESSD960G",
   "Oem": {"PhysicalLocation": "3801070103038135", "Slot": "64:3"},
   "Protocol": "SATA", "Revision": "Y3D1", "SerialNumber": "PHYS0901234", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 2000398934016, "Manufacturer": "ATA", "MediaType": "HDD", "Model": "SAMPLEDRV2TB",
   "Oem": {"PhysicalLocation": "3801070104038135", "Slot": "64:4"},
   "Protocol": "SATA", "Revision": "YA02", "SerialNumber": "ZFL1E5F6", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:1"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A001", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:2"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A002", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:3"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A003", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:4"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A004", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:5"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A005", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 480103981056, "Manufacturer": "ATA", "MediaType": "SSD", "Model": "SAMPLESSD480G-AL",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:6"},
   "Protocol": "SATA", "Revision": "Y1C0", "SerialNumber": "BTYS4800123",
   "Status": {"Health": "Critical", "State": "Unconfigured bad"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:7"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A007", "Status": {"Health": "OK", "State": "Online"}},
  {"CapacityBytes": 4000787030016, "Manufacturer": "SAMPLE", "MediaType": "HDD", "Model": "SAMPLEHDD4TB",
   "Oem": {"PhysicalLocation": "FFFFFFFFFFFFFFFF", "Slot": "252:8"},
   "Protocol": "SAS", "Revision": "YK03", "SerialNumber": "K4H2A008", "Status": {"Health": "OK", "State": "Rebuild"}}
 ],
 "Volumes": [
  {"CapacityBytes": 998999326720, "Drives": ["WBN0A1B2", "WBN0C3D4"], "DurableName": "600062b2064a1d802c3e54f81a2b3c4d",
   "Oem": {"DeviceName": ""}, "Status": {"Health": "OK", "State": "Optimal"}, "VolumeType": "RAID1"},
  {"CapacityBytes": 959119884288, "Drives": ["PHYS0901234"], "DurableName": "600062b2064a1d802c3e54f81a2b3c4e",
   "Oem": {"DeviceName": ""}, "Status": {"Health": "OK", "State": "Optimal"}, "VolumeType": "RAID0"},
  {"CapacityBytes": 7999426920448, "Drives": ["K4H2A001", "K4H2A002", "K4H2A003"],
   "DurableName": "600605b00d9ac6a02c3e54f8061f2a10", "Oem": {"DeviceName": ""},
   "Status": {"Health": "OK", "State": "Optimal"}, "VolumeType": "RAID5"},
  {"CapacityBytes": 7999426920448, "Drives": ["K4H2A004", "K4H2A005", "K4H2A007", "K4H2A008"],
   "DurableName": "600605b00d9ac6a02c3e54f8061f2a11", "Oem": {"DeviceName": ""},
   "Status": {"Health": "Warning", "State": "Degraded"}, "VolumeType": "RAID10"}
 ]
})";

// kExpectedStorage with the part numbers the build's tables give the sample host's controllers
// (the 9560-16i card, then the 9361-4i) and drives (by the model the document shows) on its
// platform family, the first.
Json::Value expectedStorage() {
  Json::Value expected = parse(kExpectedStorage);
  // Rows pair by index with the entries of "StorageControllers" in kExpectedStorage. The loop
  // below is bounded by the document, not by this array, so a controller added to the document
  // needs its row here at the same position.
  const uint32_t controllers[][2] = {{0x10E21000, 0x40001000}, {0x005D1000, 0x93631000}};
  for (Json::ArrayIndex i = 0; i < expected["StorageControllers"].size(); ++i)
    expected["StorageControllers"][i]["PartNumber"] =
        qevtest::built::controllerPartNumber(controllers[i][0], controllers[i][1]);
  // Taken by reference so that the part number lands in the document itself. The lookup goes by
  // model, not by slot or serial number, so the seven SAMPLEHDD4TB drives get one and the same
  // part number.
  for (Json::Value& d : expected["Drives"])
    d["PartNumber"] = qevtest::built::drivePartNumber(d["Model"].asString(), "7305PID94617702");
  return expected;
}

// Expects the whole inventory record, with "HostDataCollection" still around the members. The
// pointer leads into doc, so doc has to outlive it; an unknown serial number, or a document
// without drives, gives nullptr, which callers check before use.
const Json::Value* drive(const Json::Value& doc, const std::string& serial) {
  for (const Json::Value& d : doc["HostDataCollection"]["Drives"])
    if (d["SerialNumber"].asString() == serial) return &d;
  return nullptr;
}

TEST(RaidE2E, TheSampleHostsStorageInTheFirstInventory) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  const Json::Value doc = inventories(run)[0].json["HostDataCollection"];
  const Json::Value expected = expectedStorage();
  // Whole arrays are compared, so the order of the entries counts, and a member too many in one
  // entry fails just as a missing or different one does. The document printed with the failure is
  // the one the daemon sent.
  for (const char* member : {"StorageControllers", "Drives", "Volumes"})
    EXPECT_EQ(doc[member], expected[member]) << member << "\n" << doc[member].toStyledString();
  // The member has to be absent altogether; an empty "StorageEnclosures" array would fail here.
  EXPECT_FALSE(doc.isMember("StorageEnclosures"));
  // The events were registered once, for both controllers.
  EXPECT_NE(run.log().find("AEN Registration successful for [2] LSI MR controllers."),
            std::string::npos)
      << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  // Searched for after the process has ended, when everything it logs while stopping has been
  // written.
  EXPECT_NE(run.log().find("Unregistering AEN for all LSI MegaRAID controllers."),
            std::string::npos);
}

TEST(RaidE2E, ADriveStateChangeShowsInTheNextPushAfterADoorBell) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig(2)});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  // Both indexes in the path count from 0: controller 1 is the 9361 card and its drive 1 is the
  // one in slot 252:2, serial number K4H2A002, which is looked up again in the second inventory.
  ASSERT_TRUE(run.raidFixture("set", "controllers.1.drives.1.state", "Failed"));
  // The next builds see the state; a state change alone asks for no push.
  const size_t builds = run.log().size();
  // The variable builds holds the length of the log at this point, not a number of builds.
  // Searching from that offset skips the build lines written before the fixture was changed.
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] { return run.log().find("Building storage cache.", builds) != std::string::npos; },
      seconds(30)));
  // One line past the mark tells that a build began after the change, not that it got to the end;
  // a second line shows that the daemon has since gone on to another build. The search for it
  // resumes at at + 1, because from at it would find the same line again.
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        size_t at = run.log().find("Building storage cache.", builds);
        return at != std::string::npos &&
               run.log().find("Building storage cache.", at + 1) != std::string::npos;
      },
      seconds(30)));
  // Has to stand before the doorbell. With builds already made from the changed fixture and still
  // a single inventory, the second one can be put down to the doorbell and not to the state
  // change.
  EXPECT_EQ(inventories(run).size(), 1u);
  ASSERT_TRUE(run.bmc("doorbell 1"));
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 2, seconds(30))) << run.describe();
  const Json::Value second = inventories(run)[1].json;
  const Json::Value* d = drive(second, "K4H2A002");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ((*d)["Status"]["State"].asString(), "Failed");
  EXPECT_EQ((*d)["Status"]["Health"].asString(), "Critical");
  // The neighbour on the same card is the control: the change must touch the one drive and leave
  // the others' state as it was.
  const Json::Value* other = drive(second, "K4H2A001");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ((*other)["Status"]["State"].asString(), "Online");
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

// An event notification for the stand-in: MegaRAID class (-2..4), code, locale, argument bytes.
std::string notification(int ctrl, int cls, unsigned code, unsigned locale, int argType,
                         const std::string& args, const std::string& desc, bool wait = true) {
  // snprintf cuts a longer request at 511 characters without an error. The description comes last
  // and would lose its end first, so keep descriptions short.
  char buf[512];
  // The description may hold spaces, so it closes the line and "nowait" goes in front of it. The
  // first line of the burst, for example, becomes "event ctrl=0 code=0x57 locale=0x2 class=0
  // argtype=1 args=09004002 nowait desc=burst 0". Empty args leave a bare "args=".
  snprintf(buf, sizeof buf,
           "event ctrl=%d code=0x%x locale=0x%x class=%d argtype=%d args=%s%s desc=%s", ctrl, code,
           locale, cls, argType, args.c_str(), wait ? "" : " nowait", desc.c_str());
  return buf;
}

TEST(RaidE2E, TheControllersEventsReachTheManagementController) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();
  // Records are counted from here on, since the daemon may have sent events of its own before the
  // first step.
  const size_t before = events(run).size();
  // One request and the record it must lead to. With an id of 0 the other members are not looked
  // at. An empty location means that the record must have no PhysicalLocation at all, while an
  // empty info means an EventInfo that is present or absent but reads as empty.
  struct Step {
    std::string line;
    int id;  // 0: no record
    std::string type, location, info;
  };
  // Drive 8 (enclosure 64, slot 1) of the 9560 card; the new state at argument offset 8.
  const std::vector<Step> steps = {
      {notification(0, 0, 0x72, 0x2, 15, "08004001000000001100",
                    "State change on PD 08(e0x40/s1) to Failed"),
       538, "Drive", "3801070101038135",
       std::string("[Msg # 0x0072] State change on PD 08(e0x40/s1) to Failed") + kClosing},
      {notification(0, 0, 0x72, 0x2, 15, "08004001000000001800",
                    "State change on PD 08(e0x40/s1) to Online"),
       540, "Drive", "3801070101038135", ""},
      {notification(0, 1, 0xFA, 0x1, 2, "0000", "VD 00 is now PARTIALLY DEGRADED"), 681, "Volume",
       "", std::string("[Msg # 0x00fa] VD 00 is now PARTIALLY DEGRADED") + kClosing},
      {notification(0, 2, 0x1F0, 0x20, 0, "", "Controller encountered a fatal error"), 398,
       "Controller", "0301070103EE8135",
       std::string("[Msg # 0x01f0] Controller encountered a fatal error") + kClosing},
      {notification(1, 0, 0x8E, 0x8, 0, "", "Battery is discharging"), 1179, "Controller",
       "0301050101EE8135", std::string("[Msg # 0x008e] Battery is discharging") + kClosing},
      // Ignored: a lesser class, and a locale the analysis does not follow.
      {notification(0, -1, 0x72, 0x2, 15, "08004001000000001100", "Progress"), 0, "", "", ""},
      {notification(0, 2, 0x50, 0x4, 0, "", "Enclosure event"), 0, "", "", ""},
  };
  size_t expected = before;
  // The steps run in order on one daemon and build on each other: the second returns to Online the
  // drive that the first one failed. Five of the seven raise a record, so the total ends at before
  // + 5.
  for (const Step& s : steps) {
    ASSERT_TRUE(run.storelib(s.line)) << s.line << "\n" << run.describe();
    if (s.id) ++expected;
    // Read at once, without polling. These requests are sent without "nowait", and the check
    // relies on the event having been dealt with when storelib() returns. The exact total also
    // proves that an ignored event added nothing.
    std::vector<Record> got = events(run);
    ASSERT_EQ(got.size(), expected) << s.line << "\n" << run.describe();
    // For an ignored event the last record still belongs to an earlier step, so there is nothing
    // to compare.
    if (!s.id) continue;
    const Json::Value& e = got.back().json;
    EXPECT_EQ(e["ID"].asInt(), s.id) << s.line;
    EXPECT_EQ(e["Source"].asString(), "QEV");
    EXPECT_EQ(e["HostName"].asString(), "qev-sample");
    EXPECT_EQ(e["VariableData"]["Type"].asString(), s.type) << s.line;
    EXPECT_EQ(e["VariableData"]["EventInfo"].asString(), s.info) << s.line;
    // Tested with isMember because asString() on a missing member also gives "", which would hide
    // the difference between no location and an empty one.
    if (s.location.empty()) {
      EXPECT_FALSE(e.isMember("PhysicalLocation")) << got.back().text;
    } else {
      EXPECT_EQ(e["PhysicalLocation"].asString(), s.location) << got.back().text;
    }
  }
  std::vector<Record> got = events(run);
  // The first three steps each add one record, so before is the drive failure and before + 2 the
  // degraded volume. The references point into got, which must stay unchanged while they are in
  // use.
  const Json::Value& failed = got[before].json["VariableData"]["Data"];
  EXPECT_EQ(failed["SerialNumber"].asString(), "WBN0A1B2");
  EXPECT_EQ(failed["Oem"]["Slot"].asString(), "64:1");
  const Json::Value& vol = got[before + 2].json["VariableData"]["Data"];
  EXPECT_EQ(vol["DurableName"].asString(), "600062b2064a1d802c3e54f81a2b3c4d");
  // In an event the volume's drives are objects with their own SerialNumber, whereas the inventory
  // lists bare serial numbers as strings.
  ASSERT_EQ(vol["Drives"].size(), 2u);
  EXPECT_EQ(vol["Drives"][1]["SerialNumber"].asString(), "WBN0C3D4");
  // Ties the missing record of the class -1 step to its severity; the count alone would not tell
  // why nothing was raised.
  EXPECT_NE(run.log().find("Event received for lesser severity ignoring the FW event."),
            std::string::npos);
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

// 200 events on one drive, raised as fast as the stand-in takes them: blocks of ten, a predictive
// failure that raises 539, eight that repeat it and raise nothing, and a return to Online that
// raises 540.
std::vector<std::string> burst() {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    // The running number makes each event recognisable in the log and in the records, which is
    // what the order checks rest on.
    const std::string desc = "burst " + std::to_string(i);
    // Within a block, i % 10 of 0 raises 539, 1 to 8 repeat it, and 9 brings the drive back so
    // that the next block can raise 539 again. The 200 events thus make 20 blocks and 40 records.
    if (i % 10 == 9) {
      // Bytes 0 and 1 are the device id, low byte first (9), byte 2 the enclosure (0x40, that is
      // 64), byte 3 the slot (2), and byte 8 the new state, 0x18 for Online. That is drive 64:2,
      // serial number WBN0C3D4.
      lines.push_back(notification(0, 0, 0x72, 0x2, 15, "09004002000000001800", desc, false));
    } else {
      // Only the four address bytes, naming the same drive 64:2 as the return to Online. If the
      // two differed, the repeats would not be cleared and the later blocks would raise no 539.
      lines.push_back(notification(0, 0, 0x57, 0x2, 1, "09004002", desc, false));
    }
  }
  return lines;
}

// The ids and texts the burst must give, in order.
void expectBurstRecords(const std::vector<Record>& got, size_t from, size_t blocks) {
  // Checked before any indexing, so that a short list cannot be read past its end. A fatal
  // assertion leaves this function only; the calling test goes on.
  ASSERT_EQ(got.size() - from, 2 * blocks);
  // Block b owns two neighbouring records. For b = 3 they are from + 6, a 539 with the text "burst
  // 30", and from + 7, the 540. The text number is 10 * b because the first event of a block is
  // the one that raises the record.
  for (size_t b = 0; b < blocks; ++b) {
    const Json::Value& pf = got[from + 2 * b].json;
    const Json::Value& ok = got[from + 2 * b + 1].json;
    EXPECT_EQ(pf["ID"].asInt(), 539) << b;
    EXPECT_EQ(pf["VariableData"]["EventInfo"].asString(),
              "[Msg # 0x0057] burst " + std::to_string(10 * b) + kClosing)
        << b;
    EXPECT_EQ(ok["ID"].asInt(), 540) << b;
    EXPECT_EQ(pf["VariableData"]["Data"]["SerialNumber"].asString(), "WBN0C3D4");
  }
}

TEST(RaidE2E, ABurstOf200EventsIsHandledInOrder) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();
  const size_t before = events(run).size();
  for (const std::string& line : burst()) ASSERT_TRUE(run.storelib(line)) << line;
  ASSERT_TRUE(run.storelib("drain")) << run.describe();
  // The burst was sent with "nowait", so the records are polled for: 20 blocks of two make 40.
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return events(run).size() >= before + 40; }, seconds(120)))
      << run.describe();
  // Every event was handled by the callback, in the order raised.
  std::vector<std::string> handled;
  // The log is used because the eight repeats of a block leave no record. The prefix fits both
  // codes of the burst, 0x0057 and 0x0072, and "] burst " keeps out other messages. What follows
  // the last space is the running number, so a line ending in "burst 19" gives "19"; this needs
  // the number to end the line.
  for (const std::string& l : run.logLines()) {
    size_t at = l.find("LSI_EVENT_INTERF: [Msg # 0x00");
    if (at != std::string::npos && l.find("] burst ", at) != std::string::npos)
      handled.push_back(l.substr(l.rfind(' ') + 1));
  }
  ASSERT_EQ(handled.size(), 200u);
  // With the size fixed at 200, equality at each index rules out a lost, a repeated and a swapped
  // event together.
  for (size_t i = 0; i < handled.size(); ++i) EXPECT_EQ(handled[i], std::to_string(i));
  // Must come before SIGTERM: stopping adds a record with id 435, and the helper insists on the
  // exact number of records.
  expectBurstRecords(events(run), before, 20);
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  std::vector<Record> all = events(run);
  EXPECT_EQ(all.back().json["ID"].asInt(), 435);
}

TEST(RaidE2E, SIGTERMDuringABurstStopsInOrder) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();
  const size_t before = events(run).size();
  for (const std::string& line : burst()) ASSERT_TRUE(run.storelib(line)) << line;
  // Stop while the callbacks are still delivering.
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return events(run).size() >= before + 4; }, seconds(60)))
      << run.describe();
  // At least two blocks have been reported by now. How many more get through before the daemon
  // stops differs from run to run, so the checks below set no upper count.
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(60)), 0) << run.describe();
  std::vector<Record> all = events(run);
  // The four records seen before the signal and the closing 435.
  ASSERT_GE(all.size(), before + 5);
  EXPECT_EQ(all.back().json["ID"].asInt(), 435);
  // What was delivered is the burst's beginning, in order, nothing twice.
  all.pop_back();
  for (size_t i = before; i < all.size(); ++i) {
    const size_t k = i - before;
    // An even k is a block's 539 and an odd k its 540. The stop may fall inside a block, so the
    // list may end on a 539 with no 540 after it; that is why expectBurstRecords, which wants
    // whole blocks, is not used here.
    EXPECT_EQ(all[i].json["ID"].asInt(), k % 2 ? 540 : 539) << k;
    if (k % 2 == 0) {
      // Record k belongs to block k / 2, so k = 4 must carry "burst 20". A lost or doubled 539
      // would shift this number.
      EXPECT_EQ(all[i].json["VariableData"]["EventInfo"].asString(),
                "[Msg # 0x0057] burst " + std::to_string(10 * (k / 2)) + kClosing);
    }
  }
  // The sequence the shutdown has to keep: the IPMI service, then the JSON aggregator, then the
  // resource managers, and the job manager's farewell last. Moving a stop step in the daemon means
  // changing this list.
  const std::vector<std::string> order = {
      "IPMI_DB: Stopping qevIPMIDBService", "JSON_AGGR: Stopping qevJsonAggr",
      "JOB_MGR: stopping all the RM", "JOB_MGR: QEV Exiting Gracefully!"};
  // The size of the list is the result for a log that holds the entries in the order given.
  EXPECT_EQ(qeve2e::firstOutOfOrder(run.logLines(), order), order.size()) << run.describe();
  EXPECT_NE(run.log().find("QEVExecutive received shutdown notification. Stopping..."),
            std::string::npos);
}

}  // namespace
