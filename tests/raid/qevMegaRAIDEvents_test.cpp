// The MegaRAID event analysis as tables: (locale, class, code, arguments, the records' state) to
// (events raised with their members, records' new state, push and rebuild requests).
#include "raid/qevMegaRAIDEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "raid_fixture.h"

namespace {

using qevtest::controller;
using qevtest::drive;
using qevtest::volume;

const uint32_t k3108 = 0x005D1000, k9361 = 0x93631000;
const char kVol0[] = "600605b00d8b5c10290a4e3c1b2f7a01";
const char kVol1[] = "600605b00d8b5c10290a4e3c1b2f7a02";

using qevtest::parse;

// One controller "SV-1" with four drives and two volumes, discovered as the storage manager does.
class MegaRAIDEvents : public ::testing::Test {
 protected:
  // The configuration is a parameter because the host takes it at construction; a derived fixture
  // can't change it later in SetUp.
  explicit MegaRAIDEvents(const std::string& config = "{}")
      : host_("7305PID94718824", "YOX", {}, config) {}

  // The starting records cover the cases the tables need: D-FAILED is Critical (health 4), D-WARN
  // is Online with health Warning (2), the drive in slot 3 has no serial number, and volume 1
  // starts Degraded with health Warning.
  void SetUp() override {
    cache_.set({controller(0, "SV-1", k3108, k9361, "0000:af:00.0")},
               {{0,
                 {drive(8, "D-OK", 252, 0), drive(9, "D-FAILED", 252, 1, "Failed", 4),
                  drive(10, "D-WARN", 252, 2, "Online", 2), drive(11, "", 252, 3)}}},
               {{0,
                 {volume(0, kVol0, {"D-OK", "D-FAILED"}),
                  volume(1, kVol1, {"D-WARN"}, "RAID0", "Degraded", 2)}}});
    discover();
    // Discovery may log and request things of its own; clearing both leaves the tests with what
    // their events cause.
    host_.log().clear();
    raised_.clearRequests();
  }
  void TearDown() override {
    for (IqevStorageController* c : controllers_) c->release();
  }

  // Also used for a second discovery within a test, hence the release of the references held from
  // the previous one before new ones are taken.
  void discover() {
    for (IqevStorageController* c : controllers_) c->release();
    ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(controllers_), 0);
    for (IqevStorageController* c : controllers_) {
      // The three results are discarded. What counts is the copy each controller keeps, which
      // diskAt, volumeNamed and the event analysis work on.
      qevStorageControllerInfo info;
      std::vector<qevDiskInfo> drives;
      std::vector<qevLogicalDiskInfo> volumes;
      ASSERT_EQ(c->discoverInventory(info), 0);
      c->discoverPhysicalDiskInventory(drives);
      c->discoverLogicalDiskInventory(volumes);
    }
  }
  qevMegaRAIDController* mr(size_t i = 0) {
    // The cast holds because controllers_ is filled by the MegaRAID factory alone. at() throws if
    // discovery delivered fewer controllers than asked for.
    return static_cast<qevMegaRAIDController*>(controllers_.at(i));
  }

  // Leaves controllerId at its default; a test about another controller has to set the id as well
  // as the serial number.
  static QEV_SAS_EVENT_DETAIL event(const std::string& locale, int cls, uint32_t code) {
    QEV_SAS_EVENT_DETAIL e;
    e.eventLocale = locale;
    e.eventClass = cls;
    e.code = code;
    e.controllerSerial = "SV-1";
    e.description = "Controller event text";
    return e;
  }
  // The enclosure is fixed at 252, where SetUp puts its four drives, so slot 2 means the record
  // "252:2". For a state change, argument carries the new state.
  static QEV_SAS_EVENT_DETAIL driveEvent(int cls, uint32_t code, const std::string& serial,
                                         int slot, uint32_t argument = 0) {
    QEV_SAS_EVENT_DETAIL e = event("PD_EVENT", cls, code);
    e.driveSerial = serial;
    e.enclosure = 252;
    e.slot = slot;
    e.argument = argument;
    return e;
  }
  // The target is the volume's number on the controller, not its name: 0 is kVol0 and 1 is kVol1
  // in the SetUp cache.
  static QEV_SAS_EVENT_DETAIL volumeEvent(int cls, uint32_t code, int target) {
    QEV_SAS_EVENT_DETAIL e = event("LD_EVENT", cls, code);
    e.driveSerial = "NotAvailable";
    e.volumeTarget = target;
    return e;
  }

  // Returns a copy, so a test must call it again after an event to see the change. A missing drive
  // fails the test without stopping it, and the default record returned then goes into the
  // caller's comparisons.
  qevDiskInfo diskAt(const std::string& slot) {
    for (qevDiskInfo& d : mr()->getPhysicalDrivesInventory())
      if (d.getSlot() == slot) return d;
    ADD_FAILURE() << "no drive at " << slot;
    return qevDiskInfo();
  }
  // Looks up by durable name, because the name is what a raised volume event carries, while the
  // incoming event has the target number. As with diskAt, the result is a copy.
  qevLogicalDiskInfo volumeNamed(const std::string& name) {
    for (qevLogicalDiskInfo& v : mr()->getLogicalDiskInventory())
      if (v.getDurableName() == name) return v;
    ADD_FAILURE() << "no volume " << name;
    return qevLogicalDiskInfo();
  }
  // Both asked of the storage manager since the last clearRequests.
  bool pushAndRebuild() { return raised_.pushes() > 0 && raised_.rebuilds() > 0; }

  qevtest::RaidHost host_;
  qevtest::StoreLibCache cache_;
  // Bound to the manager inside cache_, so it has to be declared after cache_: members are
  // initialised in declaration order.
  qevtest::FakeStorageManager& raised_ = cache_.manager();
  std::vector<IqevStorageController*> controllers_;
};

const std::string kClosing = ". Please refer to MegaRAID Software User Guide for further details.";

// One row is an incoming event followed by what must hold after it. State and health are those of
// the drive record, not of the event.
struct DriveCase {
  const char* name;
  int cls;
  uint32_t code;
  const char* serial;  // of the event
  int slot;
  uint32_t argument;
  // Ids of the events this row adds, not the total so far; empty when the row must raise nothing.
  std::vector<int> ids;
  const char* slotAfter;  // the record looked at afterwards
  QEV_RESOURCE_STATE state;
  QEV_RESOURCE_HEALTH health;
  bool pushRebuild;
};

// The rows share one set of records and must stay in this order. An event is raised exactly in the
// rows that change the health: row 1 takes D-OK from OK to Warning and raises 539, row 2 repeats
// it and raises nothing. The state may move without an event, as when the removal takes D-WARN
// from Failed to Offline while its health stays Critical.
TEST_F(MegaRAIDEvents, DriveTable) {
  // Each row meets one rule of the drive analysis (raid/qevMegaRAIDEvents.cpp, kDriveRules) by
  // its class and code, or none.
  const int kInfo = QEV_DETAIL_CLASS_INFO, kWarning = QEV_DETAIL_CLASS_WARNING,
            kCritical = QEV_DETAIL_CLASS_CRITICAL, kFatal = QEV_DETAIL_CLASS_FATAL,
            kDead = QEV_DETAIL_CLASS_DEAD;
  // With code 300 the rows differ by class: critical fails a healthy drive and raises 538, fatal
  // leaves a Critical drive as it was, and dead changes nothing. Code 500 at info class changes
  // nothing either.
  const uint32_t kOtherCode = 300, kOtherInfoCode = 500;
  // clang-format off
  const std::vector<DriveCase> cases = {
      {"predictive failure, info class",                        kInfo,     QEV_SL_EVT_PD_ERROR,        "D-OK",         0, 0,                                {539}, "252:0", QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING,  false},
      {"predictive failure again",                              kInfo,     QEV_SL_EVT_PD_ERROR,        "D-OK",         0, 0,                                {},    "252:0", QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING,  false},
      {"predictive failure, warning class, on a Warning drive", kWarning,  QEV_SL_EVT_PD_ERROR,        "D-WARN",       2, 0,                                {},    "252:2", QEV_STATE_ONLINE,             QEV_HEALTH_WARNING,  false},
      {"state change to unconfigured bad",                      kInfo,     QEV_SL_EVT_PD_STATE_CHANGE, "D-WARN",       2, QEV_SL_PD_STATE_UNCONFIGURED_BAD, {538}, "252:2", QEV_STATE_FAILED,             QEV_HEALTH_CRITICAL, false},
      {"state change to online",                                kInfo,     QEV_SL_EVT_PD_STATE_CHANGE, "D-FAILED",     1, 0x10000,                          {540}, "252:1", QEV_STATE_ONLINE,             QEV_HEALTH_OK,       false},
      {"state change to rebuild on an OK drive",                kInfo,     QEV_SL_EVT_PD_STATE_CHANGE, "D-FAILED",     1, QEV_SL_PD_STATE_REBUILD,          {},    "252:1", QEV_STATE_REBUILD,            QEV_HEALTH_OK,       false},
      {"unknown new state",                                     kInfo,     QEV_SL_EVT_PD_STATE_CHANGE, "D-FAILED",     1, 65,                               {},    "252:1", QEV_STATE_UNKNOWN,            QEV_HEALTH_OK,       false},
      {"removal of a Critical drive",                           kWarning,  QEV_SL_EVT_PD_REMOVED,      "D-WARN",       2, 0,                                {},    "252:2", QEV_STATE_OFFLINE,            QEV_HEALTH_CRITICAL, true},
      {"fatal on a Critical drive",                             kFatal,    kOtherCode,                 "D-WARN",       2, 0,                                {},    "252:2", QEV_STATE_OFFLINE,            QEV_HEALTH_CRITICAL, false},
      {"dead class does nothing",                               kDead,     kOtherCode,                 "",             3, 0,                                {},    "252:3", QEV_STATE_ONLINE,             QEV_HEALTH_OK,       false},
      {"matched by slot: empty serial",                         kCritical, kOtherCode,                 "NotAvailable", 3, 0,                                {538}, "252:3", QEV_STATE_FAILED,             QEV_HEALTH_CRITICAL, false},
      {"media error warning",                                   kWarning,  QEV_SL_EVT_PD_MEDIA_ERROR,  "D-OK",         0, 0,                                {},    "252:0", QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING,  false},
      {"other info code",                                       kInfo,     kOtherInfoCode,             "D-OK",         0, 0,                                {},    "252:0", QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING,  false},
  };
  // clang-format on
  size_t seen = 0;
  for (const DriveCase& c : cases) {
    host_.log().clear();
    // Resets the push and rebuild counts but not the raised events, which keep growing from row to
    // row; seen marks where this row's events begin.
    raised_.clearRequests();
    QEV_SAS_EVENT_DETAIL e = driveEvent(c.cls, c.code, c.serial, c.slot, c.argument);
    handleEvent(&e);
    std::vector<Json::Value> events = raised_.events();
    // Has to be an ASSERT, since the loop below indexes up to seen + ids.size(). After row 1 the
    // size is 0 + 1, and after row 2, which adds none, it is still 1.
    ASSERT_EQ(events.size(), seen + c.ids.size()) << c.name;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const Json::Value& ev = events[seen + i];
      EXPECT_EQ(ev["ID"].asInt(), c.ids[i]) << c.name;
      EXPECT_EQ(ev["VariableData"]["Type"].asString(), "Drive") << c.name;
      EXPECT_EQ(ev["VariableData"]["Data"]["Oem"]["Slot"].asString(), c.slotAfter) << c.name;
      const std::string info = ev["VariableData"]["EventInfo"].asString();
      // Event 540, the return to health OK, goes out with an empty text. The others carry the
      // message with the code in hexadecimal, such as 0x012c for code 300.
      EXPECT_EQ(info, c.ids[i] == 540 ? ""
                                      : "[Msg # " + int_to_hex<int>(c.code) +
                                            "] Controller event text" + kClosing)
          << c.name;
    }
    seen = events.size();
    qevDiskInfo d = diskAt(c.slotAfter);
    EXPECT_EQ(d.getState(), c.state) << c.name;
    EXPECT_EQ(d.getHealth(), c.health) << c.name;
    // The record holds a second state and health for events. Both pairs must agree after each row,
    // even for the drive in slot 3 when the dead class row has left it untouched.
    EXPECT_EQ(d.getEventState(), c.state) << c.name;
    EXPECT_EQ(d.getEventHealth(), c.health) << c.name;
    EXPECT_EQ(pushAndRebuild(), c.pushRebuild) << c.name;
  }
}

TEST_F(MegaRAIDEvents, DriveRemovalRaisesOnceAndAlwaysAsksForPushAndRebuild) {
  // D-OK is healthy at this point, so the first removal changes its health and raises 538.
  // DriveTable covers the removal of a drive that is already Critical.
  QEV_SAS_EVENT_DETAIL e = driveEvent(2, 112, "D-OK", 0);
  handleEvent(&e);
  EXPECT_EQ(raised_.ids(), std::vector<int>({538}));
  EXPECT_TRUE(pushAndRebuild());
  EXPECT_TRUE(host_.log().logged("QEV has realized that PD has been removed"));
  host_.log().clear();
  raised_.clearRequests();
  handleEvent(&e);  // already Critical: no event, the requests all the same
  // ids() covers the whole test, so a single 538 means the repeat added none. The requests were
  // cleared before the repeat, so those checked next are its own.
  EXPECT_EQ(raised_.ids(), std::vector<int>({538}));
  EXPECT_TRUE(pushAndRebuild());
}

TEST_F(MegaRAIDEvents, DriveAbsentFromTheInventoryIsLoggedForWarningAndWorse) {
  // Neither the serial number nor bay 252:9 is in the inventory, so both ways of finding the drive
  // fail.
  QEV_SAS_EVENT_DETAIL e = driveEvent(4, 300, "NO-SUCH", 9);
  handleEvent(&e);
  e.enclosure = -1;  // unusable slot: matched by serial only
  e.slot = -1;
  // The drive in slot 3 has an empty serial number too. The event still counts as absent, which
  // shows that an empty serial number must not be taken as a match.
  e.driveSerial = "";
  handleEvent(&e);
  EXPECT_EQ(raised_.count(), 0u);
  EXPECT_EQ(host_.log().count("absent in QEV inventory."), 2);
  EXPECT_TRUE(host_.log().logged("Disk slot information from AEN callback (-1:-1) not valid."));
}

TEST_F(MegaRAIDEvents, InsertionOverwritesTheBayOrAppends) {
  // The cache now holds a new, failed drive in bay 252:2 and another one in 252:7.
  cache_.set({controller(0, "SV-1", k3108, k9361, "0000:af:00.0")},
             {{0,
               {drive(8, "D-OK", 252, 0), drive(20, "D-NEW", 252, 2, "Failed", 4),
                drive(21, "D-NEW2", 252, 7)}}});
  // The event names no serial number, so the new drive has to be found in the cache by its bay,
  // 252:2.
  QEV_SAS_EVENT_DETAIL e = driveEvent(2, 91, "NotAvailable", 2);
  handleEvent(&e);
  std::vector<qevDiskInfo> drives = mr()->getPhysicalDrivesInventory();
  // Still four although the new cache has three drives: the insertion replaces the record of its
  // own bay and leaves the others, even those the cache no longer lists.
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[2].getSerialNumber(), "D-NEW");  // in place of D-WARN, same position
  EXPECT_EQ(drives[2].getSlot(), "252:2");
  e.slot = 7;
  handleEvent(&e);
  drives = mr()->getPhysicalDrivesInventory();
  // Bay 252:7 had no record, so the drive goes to the end, at index 4, and the positions of the
  // existing records do not shift.
  ASSERT_EQ(drives.size(), 5u);
  EXPECT_EQ(drives[4].getSerialNumber(), "D-NEW2");

  std::vector<Json::Value> events = raised_.events();
  ASSERT_EQ(events.size(), 2u);
  // The inserted drive decides the event: D-NEW arrives with health 4 and raises 538 with an added
  // sentence, while the healthy D-NEW2 raises 540 with no text.
  EXPECT_EQ(events[0]["ID"].asInt(), 538);
  EXPECT_EQ(events[0]["VariableData"]["EventInfo"].asString(),
            "[Msg # 0x005b] Controller event text. Drive is in Failed state" + kClosing);
  EXPECT_EQ(events[1]["ID"].asInt(), 540);
  EXPECT_EQ(events[1]["VariableData"]["EventInfo"].asString(), "");
  EXPECT_TRUE(pushAndRebuild());

  // A drive the cache does not hold: a warning, nothing else.
  host_.log().clear();
  raised_.clearRequests();
  e.slot = 11;
  handleEvent(&e);
  // The two events are those of the earlier insertions; the failed lookup adds none.
  EXPECT_EQ(raised_.count(), 2u);
  EXPECT_TRUE(host_.log().logged("Unable to fetch inventory of newly inserted drive [Slot 11]"));
  EXPECT_FALSE(pushAndRebuild());
}

// The volume counterpart of DriveCase: target selects the volume in the event, volume is the
// durable name under which its record is checked afterwards.
struct VolumeCase {
  const char* name;
  int cls;
  uint32_t code;
  int target;
  std::vector<int> ids;
  const char* volume;
  QEV_RESOURCE_STATE state;
  QEV_RESOURCE_HEALTH health;
};

// The rows build on each other as in DriveTable, and again an event is raised exactly when the
// health changes. Volume 1 starts at Warning: optimal raises 683, partially degraded 681, and the
// following degraded event raises nothing and leaves the state Partially Degraded because the
// health is Warning already. Offline then moves it to Critical and raises 681 once more.
TEST_F(MegaRAIDEvents, VolumeTable) {
  const int kInfo = QEV_DETAIL_CLASS_INFO, kWarning = QEV_DETAIL_CLASS_WARNING,
            kCritical = QEV_DETAIL_CLASS_CRITICAL, kFatal = QEV_DETAIL_CLASS_FATAL,
            kDead = QEV_DETAIL_CLASS_DEAD;
  // clang-format off
  const std::vector<VolumeCase> cases = {
      {"optimal again",            kInfo,     QEV_SL_EVT_LD_OPTIMAL,            1, {683}, kVol1, QEV_STATE_OPTIMAL,            QEV_HEALTH_OK},
      {"optimal when OK",          kInfo,     QEV_SL_EVT_LD_OPTIMAL,            1, {},    kVol1, QEV_STATE_OPTIMAL,            QEV_HEALTH_OK},
      {"partially degraded",       kWarning,  QEV_SL_EVT_LD_PARTIALLY_DEGRADED, 1, {681}, kVol1, QEV_STATE_PARTIALLY_DEGRADED, QEV_HEALTH_WARNING},
      {"partially degraded again", kWarning,  QEV_SL_EVT_LD_PARTIALLY_DEGRADED, 1, {},    kVol1, QEV_STATE_PARTIALLY_DEGRADED, QEV_HEALTH_WARNING},
      {"degraded when Warning",    kCritical, QEV_SL_EVT_LD_DEGRADED,           1, {},    kVol1, QEV_STATE_PARTIALLY_DEGRADED, QEV_HEALTH_WARNING},
      {"offline",                  kFatal,    QEV_SL_EVT_LD_OFFLINE,            1, {681}, kVol1, QEV_STATE_OFFLINE,            QEV_HEALTH_CRITICAL},
      {"offline again",            kCritical, QEV_SL_EVT_LD_OFFLINE,            1, {},    kVol1, QEV_STATE_OFFLINE,            QEV_HEALTH_CRITICAL},
      {"degraded from OK",         kCritical, QEV_SL_EVT_LD_DEGRADED,           0, {681}, kVol0, QEV_STATE_DEGRADED,           QEV_HEALTH_WARNING},
      {"other fatal code",         kCritical, 300,                              0, {},    kVol0, QEV_STATE_DEGRADED,           QEV_HEALTH_WARNING},
      {"dead class",               kDead,     QEV_SL_EVT_LD_OFFLINE,            0, {},    kVol0, QEV_STATE_DEGRADED,           QEV_HEALTH_WARNING},
  };
  // clang-format on
  size_t seen = 0;
  for (const VolumeCase& c : cases) {
    // The class does not fix the resulting health: degraded comes with the critical class but
    // leaves volume 0 at Warning, while offline makes volume 1 Critical.
    QEV_SAS_EVENT_DETAIL e = volumeEvent(c.cls, c.code, c.target);
    handleEvent(&e);
    std::vector<Json::Value> events = raised_.events();
    ASSERT_EQ(events.size(), seen + c.ids.size()) << c.name;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const Json::Value& ev = events[seen + i];
      EXPECT_EQ(ev["ID"].asInt(), c.ids[i]) << c.name;
      EXPECT_FALSE(ev.isMember("PhysicalLocation")) << c.name;
      EXPECT_EQ(ev["VariableData"]["Type"].asString(), "Volume") << c.name;
      EXPECT_EQ(ev["VariableData"]["Data"]["DurableName"].asString(), c.volume) << c.name;
      EXPECT_EQ(ev["VariableData"]["EventInfo"].asString(),
                "[Msg # " + int_to_hex<int>(c.code) + "] Controller event text" + kClosing)
          << c.name;
    }
    seen = events.size();
    qevLogicalDiskInfo v = volumeNamed(c.volume);
    EXPECT_EQ(v.getState(), c.state) << c.name;
    EXPECT_EQ(v.getHealth(), c.health) << c.name;
    EXPECT_EQ(v.getEventHealth(), c.health) << c.name;
  }
}

TEST_F(MegaRAIDEvents, VolumeEventCarriesItsMemberDrives) {
  // Volume 0 is healthy before this event, so degrading it is sure to raise one event whose
  // content can be examined.
  QEV_SAS_EVENT_DETAIL e = volumeEvent(4, 251, 0);
  handleEvent(&e);
  std::vector<Json::Value> events = raised_.events();
  ASSERT_EQ(events.size(), 1u);
  const Json::Value& drives = events[0]["VariableData"]["Data"]["Drives"];
  // The cache describes the members by serial number alone. Slot and capacity in the event
  // therefore come from the drive records, which must have been discovered before.
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]["SerialNumber"].asString(), "D-OK");
  EXPECT_EQ(drives[0]["Oem"]["Slot"].asString(), "252:0");
  EXPECT_EQ(drives[1]["SerialNumber"].asString(), "D-FAILED");
  // The capacity does not fit in 32 bits, hence asUInt64 and the ull suffix.
  EXPECT_EQ(drives[1]["CapacityBytes"].asUInt64(), 1000204886016ull);
}

TEST_F(MegaRAIDEvents, VolumePopulationChangesAskForRebuildsAndNothingElse) {
  QEV_SAS_EVENT_DETAIL created = volumeEvent(7, 138, 5);  // any class, any target
  // Goes straight to the controller because handleEvent drops class 7, as the filter test below
  // shows; the analysis itself accepts a creation of any class, even for target 5, which has no
  // record.
  mr()->analyzeAndGenerateEvent(&created);
  EXPECT_TRUE(pushAndRebuild());
  host_.log().clear();
  raised_.clearRequests();
  QEV_SAS_EVENT_DETAIL deleted = volumeEvent(2, 139, 0);
  handleEvent(&deleted);
  // Deletion marks the record rather than removing it, so the volume can still be found by name
  // here.
  EXPECT_TRUE(volumeNamed(kVol0).getDeletedEventReceived());
  EXPECT_TRUE(host_.log().logged("Invalidate cache as LD has been deleted"));
  // The requests were cleared after the creation, so this is the deletion's own count: unlike a
  // creation it asks for no push.
  EXPECT_EQ(raised_.pushes(), 0);
  QEV_SAS_EVENT_DETAIL absent = volumeEvent(4, 252, 9);
  handleEvent(&absent);
  EXPECT_TRUE(host_.log().logged(
      "Ignoring CRITICAL/FATAL event (252, 4) received for VD[9] absent in QEV inventory."));
  // Covers the three events together: creation, deletion and the event for the absent target 9.
  EXPECT_EQ(raised_.count(), 0u);
}

// Battery and controller events act on the same controller record, so the rows depend on their
// order. A controller event is raised when the health changes: 300 raises 398 and the following
// 301, on a controller already Critical, raises nothing. The known battery codes raise theirs
// regardless, as 142 does while the controller stays OK. A battery warning lowers an OK controller
// to Degraded but does not lift a Critical one.
TEST_F(MegaRAIDEvents, ControllerAndBatteryTables) {
  struct Case {
    const char* locale;
    int cls;
    uint32_t code;
    std::vector<int> ids;
    QEV_RESOURCE_STATE state;
    QEV_RESOURCE_HEALTH health;
  };
  const std::vector<Case> cases = {
      {"CTRL_EVENT", 2, 12, {}, QEV_STATE_RUNNING, QEV_HEALTH_OK},  // already OK
      {"CTRL_EVENT", 3, 12, {}, QEV_STATE_RUNNING, QEV_HEALTH_OK},
      {"BBU_EVENT", 2, 142, {1179}, QEV_STATE_RUNNING, QEV_HEALTH_OK},
      {"BBU_EVENT", 3, 146, {1179}, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING},
      {"BBU_EVENT", 4, 150, {1181}, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING},
      {"BBU_EVENT", 2, 999, {}, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING},
      {"CTRL_EVENT", 6, 300, {398}, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL},
      {"CTRL_EVENT", 5, 301, {}, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL},
      {"BBU_EVENT", 2, 145, {1182}, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL},  // Critical stays
      {"BBU_EVENT", 2, 386, {1183}, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL},
      {"CTRL_EVENT", 2, 511, {397}, QEV_STATE_RUNNING, QEV_HEALTH_OK},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    QEV_SAS_EVENT_DETAIL e = event(c.locale, c.cls, c.code);
    handleEvent(&e);
    std::vector<Json::Value> events = raised_.events();
    ASSERT_EQ(events.size(), seen + c.ids.size()) << c.locale << " " << c.code;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const Json::Value& ev = events[seen + i];
      EXPECT_EQ(ev["ID"].asInt(), c.ids[i]);
      // Battery events too are reported against the controller, with its serial number, not
      // against a battery resource.
      EXPECT_EQ(ev["VariableData"]["Type"].asString(), "Controller");
      EXPECT_EQ(ev["VariableData"]["Data"]["SerialNumber"].asString(), "SV-1");
    }
    seen = events.size();
    qevStorageControllerInfo info = mr()->getInventory();
    EXPECT_EQ(info.getState(), c.state) << c.locale << " " << c.code;
    EXPECT_EQ(info.getHealth(), c.health) << c.locale << " " << c.code;
  }
  // A later discovery keeps what the events set.
  discover();
  EXPECT_EQ(mr()->getInventory().getState(), QEV_STATE_RUNNING);
  EXPECT_TRUE(host_.log().logged(
      "Ignoring BBU event (999: Controller event text) class [2] received for controller [SV-1]."));
}

TEST_F(MegaRAIDEvents, TheConsumerFiltersLocalesClassesAndControllers) {
  QEV_SAS_EVENT_DETAIL e = event("ENCLOSURE_EVENT", 4, 300);
  handleEvent(&e);
  // SetUp left the log empty, so a size of zero proves that the enclosure event wrote nothing at
  // all.
  EXPECT_EQ(host_.log().size(), 0u);  // dropped without a line
  e = driveEvent(1, 87, "D-OK", 0);
  handleEvent(&e);
  EXPECT_TRUE(host_.log().logged("Event received for lesser severity ignoring the FW event."));
  // Class 7 is turned away like class 1, with the same line. The classes used in the controller
  // table above, 2 to 6, get through.
  e = driveEvent(7, 87, "D-OK", 0);
  handleEvent(&e);
  EXPECT_EQ(host_.log().count("Event received for lesser severity ignoring the FW event."), 2);
  e = event("CTRL_EVENT", 5, 300);
  e.controllerId = 5;  // a controller the factory does not hold
  e.controllerSerial = "OTHER";
  handleEvent(&e);
  EXPECT_TRUE(
      host_.log().logged("Ignoring CRITICAL/FATAL/DEAD event (300, 5) received for "
                         "controller[OTHER] absent in QEV inventory."));
  EXPECT_EQ(raised_.count(), 0u);
  // Every borrowed controller was given back: the factory and this test hold one each.
  EXPECT_EQ(controllers_[0]->getReferenceCount(), 2);
}

// The same host and records as MegaRAIDEvents, with the one setting that forwards critical events
// even when the health does not change.
class MegaRAIDEventsForwardAll : public MegaRAIDEvents {
 protected:
  MegaRAIDEventsForwardAll()
      : MegaRAIDEvents(R"({"ForwardAllMegaRAIDCriticalOrHigherEvents": "true"})") {}
};

// Each event here would be silent without the setting or on repetition. D-FAILED is Critical from
// the start and still raises 538; volume 0 going offline raises 681 twice. Code 300 on volume 1, a
// code that changes nothing in VolumeTable, now raises 681 and sets the volume to Failed. The
// controller event raises 398 both times.
TEST_F(MegaRAIDEventsForwardAll, CriticalEventsAreRaisedAgain) {
  QEV_SAS_EVENT_DETAIL d = driveEvent(4, 300, "D-FAILED", 1);
  handleEvent(&d);
  QEV_SAS_EVENT_DETAIL v = volumeEvent(4, 252, 0);
  handleEvent(&v);
  handleEvent(&v);  // already Critical: raised again, status unchanged
  QEV_SAS_EVENT_DETAIL other = volumeEvent(5, 300, 1);
  handleEvent(&other);
  QEV_SAS_EVENT_DETAIL c = event("CTRL_EVENT", 4, 300);
  handleEvent(&c);
  handleEvent(&c);
  EXPECT_EQ(raised_.ids(), std::vector<int>({538, 681, 681, 681, 398, 398}));
  EXPECT_EQ(volumeNamed(kVol0).getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(volumeNamed(kVol1).getState(), QEV_STATE_FAILED);
}

// Two controllers without serial numbers (their manufacturing records could not be read), each
// with a drive in enclosure 252 slot 1: an event concerns the controller it came from only.
TEST(MegaRAIDEventSource, AnEventIsAnalysedByTheControllerItCameFrom) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::StoreLibCache cache;
  qevtest::FakeStorageManager& raised = cache.manager();
  // Both controllers have an empty serial number and both drives share device id 8 and bay 252:1.
  // That leaves controllerId as what tells the controllers apart.
  cache.set({controller(0, "", k3108, k9361, "0000:af:00.0"),
             controller(1, "", k3108, k9361, "0000:d8:00.0")},
            {{0, {drive(8, "D-A", 252, 1)}}, {1, {drive(8, "D-B", 252, 1)}}});
  std::vector<IqevStorageController*> controllers;
  ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(controllers), 0);
  ASSERT_EQ(controllers.size(), 2u);
  for (IqevStorageController* c : controllers) {
    qevStorageControllerInfo info;
    std::vector<qevDiskInfo> drives;
    ASSERT_EQ(c->discoverInventory(info), 0);
    c->discoverPhysicalDiskInventory(drives);
  }
  // Controller 1 goes first so that an analysis by whichever controller is listed first would not
  // produce the expected D-B in got[0].
  for (uint32_t source : {1u, 0u}) {
    QEV_SAS_EVENT_DETAIL e;
    e.eventLocale = "PD_EVENT";
    e.eventClass = 4;
    e.code = 300;
    e.controllerId = source;
    e.controllerSerial = "";
    e.driveSerial = source == 0 ? "D-A" : "D-B";
    e.enclosure = 252;
    e.slot = 1;
    handleEvent(&e);
  }
  std::vector<Json::Value> got = raised.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["VariableData"]["Data"]["SerialNumber"].asString(), "D-B");
  EXPECT_EQ(got[1]["VariableData"]["Data"]["SerialNumber"].asString(), "D-A");
  for (IqevStorageController* c : controllers) c->release();
}

}  // namespace

namespace {

// A 9560 card's drive and volume events pass the same gate as its inventory: on the first family
// they are dropped (with the reason's line, or silently with the inspection disabled) unless the
// card follows the I/O loading rules on the maker's system; its controller events always pass, and
// on another family nothing is gated.
TEST(MegaRAIDEventGate, The9560DropsDriveAndVolumeEventsWithTheReasonsLine) {
  // Every case sends the same three events, for a drive, a volume and the controller, to a 9560
  // card. Where nothing is gated they raise 539, 681 and 398; where the gate closes, 398 alone
  // remains.
  const uint32_t k9560 = 0x10E21000, k16i = 0x40001000;
  struct Case {
    const char* family;
    const char* maker;
    const char* config;
    const char* why;  // the end of both debug lines, or null when no line is written
    std::vector<int> ids;
  };
  const char* const kOtherMaker = "being installed on non-YOX system.";
  const char* const kBreaksRules = "or its hosting chassis not following I/O loading rules.";
  // clang-format off
  const std::vector<Case> cases = {
      {"7305PID94617702", "Yox", "{}",                                                 kOtherMaker,  {398}},
      {"7305PID94617702", "YOX", "{}",                                                 kBreaksRules, {398}},
      {"7305PID94617702", "YOX", R"({"DisableMegaRAID9560LoadingInspection": "true"})", nullptr,      {398}},
      {"7305PID94718824", "Yox", "{}",                                                 nullptr,      {539, 681, 398}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.maker + " " + c.config);
    // Host and cache are built anew for each case, so neither the family and configuration nor the
    // raised events carry over to the next one.
    qevtest::RaidHost host(c.family, c.maker, {{"0000:5e:00.0", "r001u05p1i05"}}, c.config);
    qevtest::StoreLibCache cache;
    qevtest::FakeStorageManager& raised = cache.manager();
    cache.set({controller(0, "G", k9560, k16i, "0000:5e:00.0")}, {{0, {drive(8, "G1", 64, 1)}}},
              {{0, {volume(0, "600062b2064a1d802c3e54f81a2b3c4d", {"G1"})}}});
    std::vector<IqevStorageController*> controllers;
    ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(controllers), 0);
    ASSERT_EQ(controllers.size(), 1u);
    qevStorageControllerInfo info;
    std::vector<qevDiskInfo> drives;
    std::vector<qevLogicalDiskInfo> volumes;
    ASSERT_EQ(controllers[0]->discoverInventory(info), 0);
    controllers[0]->discoverPhysicalDiskInventory(drives);
    controllers[0]->discoverLogicalDiskInventory(volumes);
    // The discovery above runs through the same gate and may log about it; the lines checked below
    // must come from the events.
    host.log().clear();

    QEV_SAS_EVENT_DETAIL pd;
    pd.eventLocale = "PD_EVENT", pd.eventClass = 3, pd.code = 96, pd.controllerSerial = "G";
    pd.driveSerial = "G1", pd.enclosure = 64, pd.slot = 1, pd.description = "Drive event text";
    QEV_SAS_EVENT_DETAIL ld;
    ld.eventLocale = "LD_EVENT", ld.eventClass = 4, ld.code = 251, ld.controllerSerial = "G";
    ld.driveSerial = "NotAvailable", ld.volumeTarget = 0, ld.description = "Volume event text";
    QEV_SAS_EVENT_DETAIL ctrl;
    ctrl.eventLocale = "CTRL_EVENT", ctrl.eventClass = 4, ctrl.code = 7,
    ctrl.controllerSerial = "G";
    ctrl.description = "Controller event text";
    handleEvent(&pd);
    handleEvent(&ld);
    handleEvent(&ctrl);

    // The ids are needed as well as the log: no line is written both when the events pass (another
    // family) and when they are dropped silently (inspection disabled).
    EXPECT_EQ(raised.ids(), c.ids);
    // A gated event stops at the gate: the analysis never looks for the (held back) records.
    EXPECT_FALSE(host.log().logged("absent in QEV inventory."));
    if (c.why != nullptr) {
      EXPECT_TRUE(host.log().logged(
          std::string(
              "Ignoring event [96] on PD [G1] @ slot [1] due to MegaRAID 9560 [0000:5e:00.0] ") +
          c.why));
      EXPECT_TRUE(host.log().logged(
          std::string("Ignoring event [251] on LD [0] due to MegaRAID 9560 [0000:5e:00.0] ") +
          c.why));
    } else {
      EXPECT_FALSE(host.log().logged("due to MegaRAID 9560"));
    }
    // Done inside the loop, while this case's host and cache still exist.
    for (IqevStorageController* controller : controllers) controller->release();
  }
}

}  // namespace

// ---- What an event costs in library commands, against the stand-in library.

namespace {

// Two 9361 cards with a drive each in enclosure 252 slot 1.
const char kTwoCards[] = R"({"controllers": [
  {"id": 0, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:af:00.0", "serialNumber": "SV-0",
   "eventSequence": 7, "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "serialNumber": "D-0"}]},
  {"id": 1, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:d8:00.0", "serialNumber": "SV-1",
   "eventSequence": 7, "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "serialNumber": "D-1"}]}]})";

class MegaRAIDEventCost : public qevtest::StandInFactoryTest {};

// A drive event rebuilds the drive part of the cache once for both controllers (the callback's
// rebuild); finding the controller it came from rebuilds nothing more. The event is raised for
// the drive of the controller it came from.
TEST_F(MegaRAIDEventCost, ADriveEventRebuildsTheCacheOnceForAllControllers) {
  qevtest::FakeStorageManager& raised = manager_;
  fixture(kTwoCards);
  // discoverAndRegister stops at its own fatal failure but returns to the caller; the macro makes
  // the test stop too instead of counting commands of a half-built setup.
  ASSERT_NO_FATAL_FAILURE(discoverAndRegister(2));

  const unsigned kDriveList = 4, kCtrlInfo = 0, kCtrlList = 3;
  // Discovery and registration have already used these commands, so the counts are taken as a base
  // and the checks below look at the difference.
  const unsigned lists = count(1, kDriveList), infos = count(1, kCtrlInfo),
                 ctrlLists = count(0, kCtrlList);
  // State change of drive 8 (252:1) to Failed.
  const _SL_EVENT_DETAIL_T n = qevtest::notification(
      1, 0x2, 0, 0x72, 15, {8, 0, 252, 1, 0, 0, 0, 0, 17}, "State change on PD 08 to Failed");
  ASSERT_EQ(qevtest::StoreLibStandIn::get().raise(&n, 1), 0);
  // Two drive lists are one rebuild, with one list for each of the two controllers. A second
  // rebuild would make four.
  EXPECT_EQ(count(1, kDriveList) - lists, 2u);
  EXPECT_EQ(count(1, kCtrlInfo) - infos, 0u);
  EXPECT_EQ(count(0, kCtrlList) - ctrlLists, 0u);
  std::vector<Json::Value> got = raised.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ID"].asInt(), 538);
  // Both cards have a drive with device id 8 in bay 252:1, so the serial number is what proves
  // that the event went to controller 1.
  EXPECT_EQ(got[0]["VariableData"]["Data"]["SerialNumber"].asString(), "D-1");
}

// ---- One library command failing around an event, against the stand-in library.

// The two cards of kTwoCards discovered, inventoried and registered for events as a storage build
// does; change() edits the stand-in's fixture afterwards, raise() delivers one notification.
class MegaRAIDEventsOneFailure : public qevtest::StandInFactoryTest {
 protected:
  void SetUp() override {
    StandInFactoryTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only; without this check the
    // steps below would run on an unprepared fixture.
    if (HasFatalFailure()) return;
    host_ = parse(kTwoCards);
    write();
    ASSERT_NO_FATAL_FAILURE(discoverAndRegister(2));
    log_.clear();
    manager_.clearRequests();
  }
  // Edits the kept description and writes it out whole, so successive changes add up. The cache is
  // not touched: it shows the change once something rebuilds or refreshes it.
  void change(const std::function<void(Json::Value&)>& edit) {
    edit(host_);
    write();
  }
  // A notification of controller ctrl: locale, code, MegaRAID class, argument type and bytes.
  void raise(uint32_t ctrl, uint16_t locale, uint32_t code, int8_t cls, uint8_t argType,
             const std::vector<uint8_t>& args, const char* desc) {
    // The class is the notification's own, on a different scale from eventClass in the tables: a
    // drive failure sent with class 0 reaches the analysis.
    const _SL_EVENT_DETAIL_T n =
        qevtest::notification(ctrl, locale, cls, code, argType, args, desc);
    ASSERT_EQ(qevtest::StoreLibStandIn::get().raise(&n, 1), 0) << desc;
  }
  // Drive 8 (252:1) of controller ctrl changes to Failed: 538.
  void driveFails(uint32_t ctrl) {
    // The bytes give device id 8 with the low byte first, enclosure 252, slot 1, a four-byte old
    // state and the start of the new state, 17. The code 0x72 is the state change, 114.
    raise(ctrl, 0x2, 0x72, 0, 15, {8, 0, 252, 1, 0, 0, 0, 0, 17},
          "State change on PD 08 to Failed");
  }

  qevtest::FakeStorageManager& raised_ = manager_;
  // The description as last written, kept parsed so that change() can alter single fields.
  Json::Value host_;

 private:
  void write() {
    Json::StreamWriterBuilder w;
    fixture(Json::writeString(w, host_));
  }
};

// The controller list fails once in a controller event's own rebuild (a controller reporting a
// fault is when commands fail): its 398 and a later event of the other controller are raised.
TEST_F(MegaRAIDEventsOneFailure, AFailedControllerListInTheEventsRebuildLosesNoEvent) {
  // The failure is used up by one call, so it hits the list requested by the controller event's
  // rebuild and not a later one.
  change([](Json::Value& h) { h["failures"] = parse(R"([{"command": "0/3", "times": 1}])"); });
  const unsigned lists = count(0, 3);
  raise(0, 0x20, 0x1F0, 2, 0, {}, "Controller encountered a fatal error");
  // Read before the second event is sent: the failed list is not repeated within the first event.
  EXPECT_EQ(count(0, 3) - lists, 1u) << "the failed one";
  driveFails(1);
  EXPECT_EQ(raised_.ids(), std::vector<int>({398, 538}));
  std::vector<Json::Value> got = raised_.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["VariableData"]["Data"]["SerialNumber"].asString(), "SV-0");
  EXPECT_EQ(got[1]["VariableData"]["Data"]["SerialNumber"].asString(), "D-1");
  // Both controllers must still be found after the failure, so a list that could not be read may
  // not empty the cache.
  EXPECT_FALSE(log_.logged("is not in the LSI cache."));
}

// A controller event rebuilt the list while controller 0 was not listed (reset): its next event
// finds it missing from the cache, which is refreshed once before the event is judged.
TEST_F(MegaRAIDEventsOneFailure, AControllerTheCacheLacksIsRefreshedOnceBeforeItsEventIsJudged) {
  // A copy taken before the removal, since change() alters host_ itself and the card has to come
  // back later.
  const Json::Value both = host_["controllers"];
  change([](Json::Value& h) { h["controllers"].removeIndex(0, nullptr); });
  // Rebuilds as a controller event does while controller 0 is missing, which drops it from the
  // cache.
  lib().cacheBuild("CTRL_EVENT");
  // A lookup without a match returns a record whose id is 0xFFFFFFFF. Checking it proves that the
  // cache really lacks the controller; otherwise the refresh below would not be exercised.
  ASSERT_EQ(lib().getControllerInventory(0).controllerId, 0xFFFFFFFFu);
  // The card is listed again, but the cache does not know it yet; the next event has to find that
  // out.
  change([&](Json::Value& h) { h["controllers"] = both; });
  const unsigned lists = count(0, 3);
  driveFails(0);
  EXPECT_EQ(count(0, 3) - lists, 1u) << "one refresh";
  EXPECT_EQ(log_.count("Controller [0] of the event is not in the cache: refreshing it."), 1);
  std::vector<Json::Value> got = raised_.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ID"].asInt(), 538);
  EXPECT_EQ(got[0]["VariableData"]["Data"]["SerialNumber"].asString(), "D-0");
}

// The drive list of the controller fails once in an insertion event's rebuild: the drive part is
// rebuilt once more for the event, which then raises its 540 and asks for the push.
TEST_F(MegaRAIDEventsOneFailure, AnInsertionWhoseRebuildMissesTheDriveIsRebuiltOnceMore) {
  // The new drive and the failure are set together: the first drive list for controller 1 fails,
  // so D-NEW is missing after the event's rebuild, and the second one succeeds and contains it.
  change([](Json::Value& h) {
    h["controllers"][1]["drives"].append(
        parse(R"({"deviceId": 9, "enclosure": 252, "slot": 9, "serialNumber": "D-NEW"})"));
    h["failures"] = parse(R"([{"command": "1/4", "controller": 1, "times": 1}])");
  });
  // The arguments name device id 9 in enclosure 252, slot 9, the drive just added. Code 0x5B is
  // 91, the insertion code used in the table tests.
  raise(1, 0x2, 0x5B, 0, 1, {9, 0, 252, 9}, "Inserted: PD 09(e0xfc/s9)");
  EXPECT_FALSE(log_.logged("Unable to fetch inventory of newly inserted drive"));
  std::vector<Json::Value> got = raised_.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ID"].asInt(), 540);
  EXPECT_EQ(got[0]["VariableData"]["Data"]["SerialNumber"].asString(), "D-NEW");
  EXPECT_GT(raised_.pushes(), 0);
  EXPECT_GT(raised_.rebuilds(), 0);
}

// A battery event rebuilds nothing in its callback: the controller record it reports is read for
// it, with that controller's own queries only, so a firmware updated since the last storage build
// is reported as it is now.
TEST_F(MegaRAIDEventsOneFailure, ABatteryEventReportsItsControllerAsItIsNow) {
  // Changes the card after discovery, so the cache still holds the earlier record. Reporting from
  // the cache would miss the new firmware version.
  change([](Json::Value& h) { h["controllers"][1]["firmwareVersion"] = "24.99.0-0001"; });
  // 255 serves as a wildcard for both parts of the command, which makes the first count a total.
  // That total would reveal any command beyond the two counted separately.
  const unsigned all = count(255, 255), infos = count(1, 0), pci = count(1, 11);
  // 0x8E is 142, the battery code that raises 1179 in the controller and battery table without
  // changing the controller's health.
  raise(1, 0x8, 0x8E, 0, 0, {}, "Battery is discharging");
  std::vector<Json::Value> got = raised_.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ID"].asInt(), 1179);
  EXPECT_EQ(got[0]["VariableData"]["Data"]["FirmwareVersion"].asString(), "24.99.0-0001");
  EXPECT_EQ(count(1, 0) - infos, 1u);
  EXPECT_EQ(count(1, 11) - pci, 1u);
  // Of the four commands, two are the information and PCI queries counted above. A rebuild of the
  // whole cache would also query controller 0 and exceed four.
  EXPECT_EQ(count(255, 255) - all, 4u) << "safe id, manufacturing record, information, PCI";
  EXPECT_EQ(lib().getControllerInventory(0).firmwareVersion, "") << "the other one untouched";
}

}  // namespace
