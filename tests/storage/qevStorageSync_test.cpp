// Drive and volume synchronisation of the controller base class and the drive status rule.
#include <gtest/gtest.h>

#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeController;
using qevtest::FakeStorageManager;
using qevtest::TestLog;

// A location that the synchronisation treats as invalid. The cases below treat an empty location
// in the same way.
const char kFF[] = "FFFFFFFFFFFFFFFF";

qevDiskInfo drive(const std::string& location, const std::string& slot, const std::string& serial,
                  QEV_RESOURCE_STATE state = QEV_STATE_RUNNING,
                  QEV_RESOURCE_HEALTH health = QEV_HEALTH_OK) {
  qevDiskInfo d;
  d.setPhysicalLocation(location);
  d.setSlot(slot);
  d.setSerialNumber(serial);
  d.setState(state);
  d.setHealth(health);
  // The slot is put into the link text, so slot "1" gives "0:0:1:0". The status log line starts
  // with this text, and DriveStatusRuleLocation checks for it.
  d.setOSSCSILink("0:0:" + slot + ":0");
  return d;
}

class StorageSync : public ::testing::Test {
 protected:
  void SetUp() override {
    log.configure(TestLog::debugConfig());
    log.capture();
    c = new FakeController;
    c->bindManager(&events);
  }
  // TearDown runs before the fixture's members are destroyed, so the controller is released while
  // the manager it was bound to still exists.
  void TearDown() override { c->release(); }
  // One discovery: the previous current list becomes the last-known one, fresh becomes current.
  void discover(const std::vector<qevDiskInfo>& fresh) {
    std::lock_guard<std::recursive_mutex> g(c->lock());
    // The current list must be saved before fresh overwrites it, or the drives of the last
    // discovery would be lost and no missing drive could be found. Placeholders from an earlier
    // round are carried along in this copy.
    c->lastKnown() = c->current();
    c->current() = fresh;
    c->synchronizePhysicalDrivesInventory();
  }
  // Sets both lists by hand for a single comparison. Unlike discover, it does not depend on what
  // an earlier call left behind.
  void sync(const std::vector<qevDiskInfo>& previous, const std::vector<qevDiskInfo>& fresh) {
    std::lock_guard<std::recursive_mutex> g(c->lock());
    c->lastKnown() = previous;
    c->current() = fresh;
    c->synchronizePhysicalDrivesInventory();
  }
  // Keeps the order of the current list, so comparisons with it check the merge order as well as
  // the contents.
  std::vector<std::string> serials() {
    std::vector<std::string> out;
    for (qevDiskInfo& d : c->current()) out.push_back(d.getSerialNumber());
    return out;
  }
  int pushes() { return events.pushes(); }

  TestLog log{"qev-storage-sync"};
  FakeStorageManager events;
  FakeController* c = nullptr;
};

TEST_F(StorageSync, SameDrivesInAnotherOrderMatchTheirTwinsAndKeepPageFlags) {
  qevDiskInfo a = drive("00000000000000A1", "1", "SA");
  a.setIfTempPageSupported(false);
  qevDiskInfo b = drive("00000000000000B2", "2", "SB");
  b.setIfSSDWearPageSupported(false);
  // The fresh records are built without touching the page flags, so a false flag afterwards must
  // have come from the matching previous record. The order is swapped to show that the match does
  // not go by index.
  sync({a, b}, {drive("00000000000000B2", "2", "SB"), drive("00000000000000A1", "1", "SA")});
  EXPECT_EQ(serials(), (std::vector<std::string>{"SB", "SA"}));
  EXPECT_FALSE(c->current()[1].getIfTempPageSupported());
  EXPECT_FALSE(c->current()[0].getIfSSDWearPageSupported());
  EXPECT_EQ(pushes(), 0);
  EXPECT_EQ(c->lastKnown().size(), 2u);  // the last-known list is a copy of the merged list
  EXPECT_TRUE(events.ids().empty());
}

TEST_F(StorageSync, SlotMatchesWithoutLocationAndDrivesWithNeitherAreDropped) {
  // Slot "3" matches although the location is invalid; a previous drive with neither vanishes.
  sync({drive(kFF, "3", "S3"), drive(kFF, "-1", "GONE"), drive("", "-1", "ALSO")},
       {drive(kFF, "3", "S3")});
  // S3 is found by its slot. GONE and ALSO have neither a valid location nor a slot, so they get
  // no placeholder and cause no push.
  EXPECT_EQ(serials(), (std::vector<std::string>{"S3"}));
  EXPECT_EQ(pushes(), 0);
  EXPECT_EQ(
      log.count(
          "Skipping prev disk @ index 1 due to invalid location info. [FFFFFFFFFFFFFFFF, -1]"),
      1);
  // A current drive with neither is kept, but counts as nothing new.
  sync({}, {drive(kFF, "-1", "ODD")});
  EXPECT_EQ(serials(), (std::vector<std::string>{"ODD"}));
  EXPECT_EQ(pushes(), 0);
}

TEST_F(StorageSync, RemovedDriveStaysAsAPlaceholderAndIsPushedAsItGoesAndReturns) {
  discover({drive("00000000000000A1", "1", "SA"), drive("00000000000000B2", "2", "SB")});
  log.clear();
  // The first discovery started from empty lists and saw both drives as new. Its requests are
  // cleared so that the next count covers one step alone.
  events.clearRequests();
  discover({drive("00000000000000A1", "1", "SA")});
  // The missing drive is appended after the drives that were found, which is why SB is at index 1.
  ASSERT_EQ(serials(), (std::vector<std::string>{"SA", "SB"}));
  // This refers into the current list, so it must not be used after the next discover call, which
  // assigns that list anew.
  qevDiskInfo& placeholder = c->current()[1];
  EXPECT_EQ(placeholder.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(placeholder.getHealth(), QEV_HEALTH_CRITICAL);
  EXPECT_TRUE(placeholder.getDeviceMissing());
  EXPECT_EQ(pushes(), 1);
  log.clear();
  events.clearRequests();
  // The next discovery carries the placeholder again, without a push.
  discover({drive("00000000000000A1", "1", "SA")});
  EXPECT_EQ(serials(), (std::vector<std::string>{"SA", "SB"}));
  EXPECT_TRUE(c->current()[1].getDeviceMissing());
  EXPECT_EQ(pushes(), 0);
  // The drive comes back at its place: matched like any previous record, and pushed, since the
  // document that went without it has it again.
  log.clear();
  events.clearRequests();
  discover({drive("00000000000000A1", "1", "SA"), drive("00000000000000B2", "2", "SB")});
  EXPECT_EQ(serials(), (std::vector<std::string>{"SA", "SB"}));
  EXPECT_FALSE(c->current()[1].getDeviceMissing());
  EXPECT_EQ(pushes(), 1);
  EXPECT_TRUE(events.ids().empty());  // drive events are not enabled on this controller
  log.clear();
  events.clearRequests();
  discover({drive("00000000000000A1", "1", "SA"), drive("00000000000000B2", "2", "SB")});
  // The same two drives again cause no push. A push marks the change between present and missing,
  // not each discovery.
  EXPECT_EQ(pushes(), 0);
}

TEST_F(StorageSync, ReplacedDriveIsPushedAndDoesNotInheritPageFlags) {
  qevDiskInfo old = drive("00000000000000A1", "1", "OLD");
  old.setIfTempPageSupported(false);
  old.setIfSSDWearPageSupported(false);
  // The place is the same but the serial differs, so the record counts as another drive. It keeps
  // its own default flags, and the swap costs one push, not one for the removal and another for
  // the arrival.
  sync({old}, {drive("00000000000000A1", "1", "NEW")});
  EXPECT_EQ(serials(), (std::vector<std::string>{"NEW"}));
  EXPECT_TRUE(c->current()[0].getIfTempPageSupported());
  EXPECT_TRUE(c->current()[0].getIfSSDWearPageSupported());
  EXPECT_EQ(pushes(), 1);
}

TEST_F(StorageSync, NewDriveAtAnEmptyPlaceWithDriveEventsAllowed) {
  // Events are enabled without the vendor flags, which leaves the base class to raise drive events
  // itself.
  c->setEventFlags(QEV_EVENTS_ENABLED);
  sync({},
       {drive("00000000000000A1", "1", "RUN"),
        drive("00000000000000B2", "2", "PF", QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING)});
  EXPECT_EQ(pushes(), 2);
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);  // the Running drive raises nothing
  EXPECT_EQ(sent[0]["ID"], 539);
  EXPECT_EQ(sent[0]["PhysicalLocation"], "00000000000000B2");
  EXPECT_EQ(sent[0]["ServiceEvent"], true);  // the manager adds the source (SASEvents_test)
  EXPECT_EQ(sent[0]["VariableData"]["Type"], "Drive");
  EXPECT_EQ(sent[0]["VariableData"]["Data"]["SerialNumber"], "PF");
}

TEST_F(StorageSync, VendorDrivenControllerAddsPlaceholdersButRaisesNothing) {
  c->setEventFlags(QEV_EVENTS_ENABLED | QEV_VENDOR_CONTROLLER_STATUS | QEV_VENDOR_DRIVE_STATUS);
  sync({drive("00000000000000A1", "1", "SA"), drive("00000000000000B2", "2", "SB")},
       {drive("00000000000000A1", "1", "SA", QEV_STATE_FAILED, QEV_HEALTH_CRITICAL),
        drive("00000000000000C3", "3", "SC", QEV_STATE_PREDICTIVE_FAILURE)});
  // Fresh drives come first in their own order, and the placeholder for SB follows them.
  EXPECT_EQ(serials(), (std::vector<std::string>{"SA", "SC", "SB"}));
  EXPECT_EQ(pushes(), 2);  // SB went missing, SC is new
  // SA went from Running to Failed, a change that raises 538 in DriveStatusRule. With the vendor
  // flags set, the base class raises nothing for it.
  EXPECT_TRUE(events.ids().empty());
}

TEST_F(StorageSync, SerialChangeWithDriveEventsAllowedRaisesWhatTheRuleSees) {
  // The copy of the previous drive keeps its old state (Running) while the previous record turns
  // Offline, so the rule sees Offline -> Running twice: two 540 events, and the serial text is
  // cleared by the Running row before it is sent.
  c->setEventFlags(QEV_EVENTS_ENABLED);
  sync({drive("00000000000000A1", "1", "OLD")}, {drive("00000000000000A1", "1", "NEW")});
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["ID"], 540);
  // Both events have the same ID, so the serial shows which record each was built from: the
  // previous drive first, then its replacement.
  EXPECT_EQ(sent[0]["VariableData"]["Data"]["SerialNumber"], "OLD");
  EXPECT_EQ(sent[0]["VariableData"]["EventInfo"], "");
  EXPECT_EQ(sent[1]["ID"], 540);
  EXPECT_EQ(sent[1]["VariableData"]["Data"]["SerialNumber"], "NEW");
  // After the merge the last-known list holds the new record, so the next comparison starts from
  // NEW.
  EXPECT_EQ(c->lastKnown()[0].getSerialNumber(), "NEW");
  EXPECT_EQ(pushes(), 1);
}

TEST_F(StorageSync, DriveStatusRule) {
  // Each row is one transition. Offline raises 538 when the drive was Running or in Predictive
  // Failure, but nothing when it had already Failed. A null line means that the log text is not
  // checked for that row.
  const struct {
    QEV_RESOURCE_STATE previous, current;
    QEV_RESOURCE_HEALTH previousHealth, currentHealth;
    int event;  // 0: none
    const char* line;
  } cases[] = {
      {QEV_STATE_RUNNING, QEV_STATE_FAILED, QEV_HEALTH_OK, QEV_HEALTH_CRITICAL, 538, nullptr},
      {QEV_STATE_FAILED, QEV_STATE_RUNNING, QEV_HEALTH_CRITICAL, QEV_HEALTH_OK, 540, nullptr},
      {QEV_STATE_RUNNING, QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_OK, QEV_HEALTH_WARNING, 539,
       nullptr},
      {QEV_STATE_RUNNING, QEV_STATE_OFFLINE, QEV_HEALTH_OK, QEV_HEALTH_CRITICAL, 538, nullptr},
      {QEV_STATE_PREDICTIVE_FAILURE, QEV_STATE_OFFLINE, QEV_HEALTH_WARNING, QEV_HEALTH_CRITICAL,
       538, nullptr},
      {QEV_STATE_FAILED, QEV_STATE_OFFLINE, QEV_HEALTH_CRITICAL, QEV_HEALTH_CRITICAL, 0,
       "Event not generated for disk status change."},
      {QEV_STATE_RUNNING, QEV_STATE_REBUILD, QEV_HEALTH_OK, QEV_HEALTH_WARNING, 0,
       "Event not generated for disk status change."},
      // A health change alone never raises, and writes nothing.
      {QEV_STATE_RUNNING, QEV_STATE_RUNNING, QEV_HEALTH_OK, QEV_HEALTH_WARNING, 0, nullptr},
  };
  for (const auto& t : cases) {
    events.clear();
    log.clear();
    // Both records share location, slot and serial, so state and health are the only differences
    // the rule can react to.
    qevDiskInfo previous = drive("00000000000000A1", "1", "S", t.previous, t.previousHealth);
    qevDiskInfo current = drive("00000000000000A1", "1", "S", t.current, t.currentHealth);
    // The text is set beforehand to show which transitions clear it: the return to Running (540)
    // empties it, while the others leave it as it was.
    current.setEventInfoString("was set");
    // The current record is passed first and the previous one second. Both have the same type, so
    // swapped arguments would compile and turn Running to Failed into Failed to Running.
    bool raised = c->generateEventOnStatusChange(&current, &previous);
    const std::string what =
        std::string(qevResourceStateMap[t.previous]) + " -> " + qevResourceStateMap[t.current];
    EXPECT_EQ(raised, t.event != 0) << what;
    std::vector<int> ids = events.ids();
    if (t.event == 0) {
      EXPECT_TRUE(ids.empty()) << what;
    } else {
      ASSERT_EQ(ids, std::vector<int>{t.event}) << what;
      EXPECT_EQ(events.events()[0]["PhysicalLocation"], "00000000000000A1") << what;
      EXPECT_EQ(events.events()[0]["VariableData"]["EventInfo"], t.event == 540 ? "" : "was set")
          << what;
    }
    EXPECT_EQ(current.getEventInfoString(), t.event == 540 ? "" : "was set") << what;
    if (t.line) {
      EXPECT_EQ(log.count(t.line), 1) << what;
    }
    if (t.previous == t.current) {
      EXPECT_EQ(log.count("Detected disk status change"), 0) << what;
    }
  }
}

TEST_F(StorageSync, DriveStatusRuleLocation) {
  // The current location wins, the previous one stands in, neither valid raises nothing.
  const struct {
    // A null sent means that no event is expected and the invalid location line is logged instead.
    const char *previous, *current, *sent;
  } cases[] = {{"00000000000000A1", "00000000000000B2", "00000000000000B2"},
               {"00000000000000A1", kFF, "00000000000000A1"},
               {"", "00000000000000B2", "00000000000000B2"},
               {kFF, "", nullptr},
               {kFF, kFF, nullptr}};
  for (const auto& t : cases) {
    events.clear();
    log.clear();
    qevDiskInfo previous = drive(t.previous, "1", "S", QEV_STATE_RUNNING);
    // Running to Failed would raise an event in each row, so the location alone decides the
    // outcome.
    qevDiskInfo current = drive(t.current, "1", "S", QEV_STATE_FAILED);
    EXPECT_EQ(c->generateEventOnStatusChange(&current, &previous), t.sent != nullptr);
    auto sent = events.events();
    if (t.sent == nullptr) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(log.count("Invalid physical location detected."), 1);
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0]["PhysicalLocation"], t.sent);
      // The information line names the previous location as it stands.
      EXPECT_EQ(
          log.count(std::string("0:0:1:0: ") + t.previous + " - Detected disk status change."), 1);
    }
  }
}

qevLogicalDiskInfo volume(const std::string& name, const std::string& id = "0") {
  qevLogicalDiskInfo v;
  v.setDurableName(name);
  v.setLogicalDiskID(id);
  // The state is set to Optimal so that the test can tell whether a volume that goes missing keeps
  // its state.
  v.setState(QEV_STATE_OPTIMAL);
  return v;
}

TEST_F(StorageSync, VolumesAreMatchedByDurableName) {
  qevLogicalDiskInfo deleted = volume("DEL");
  deleted.setDeletedEventReceived(true);
  qevLogicalDiskInfo deletedMissing = volume("DELMISSING");
  deletedMissing.setDeletedEventReceived(true);
  deletedMissing.setDeviceMissing(true);
  qevLogicalDiskInfo missing = volume("MISSING");
  missing.setDeviceMissing(true);
  {
    std::lock_guard<std::recursive_mutex> g(c->lock());
    // KEEP has a match. GONE is newly missing and MISSING already was, so both are carried over.
    // The two with a deleted event are left out whether or not they were missing, and the unnamed
    // one cannot be matched, so it is logged and dropped.
    c->lastKnownVolumes() = {volume("", "7"), volume("KEEP"), volume("GONE"),
                             deleted,         deletedMissing, missing};
    c->currentVolumes() = {volume("KEEP"), volume("NEW")};
    c->synchronizeLogicalDiskInventory();
  }
  std::vector<std::string> names;
  for (qevLogicalDiskInfo& v : c->currentVolumes()) names.push_back(v.getDurableName());
  // Volumes found now come first, followed by the carried ones in their last-known order.
  EXPECT_EQ(names, (std::vector<std::string>{"KEEP", "NEW", "GONE", "MISSING"}));
  EXPECT_TRUE(c->currentVolumes()[2].getDeviceMissing());
  EXPECT_EQ(c->currentVolumes()[2].getState(), QEV_STATE_OPTIMAL);  // keeps its last state
  EXPECT_TRUE(c->lastKnownVolumes()[2].getDeviceMissing());         // marked where it was
  EXPECT_EQ(log.count("Found a logical disk with empty durable name. [LogicalDiskID = 7]"), 1);
  EXPECT_EQ(log.count("Omitting LD [DEL] that has received deleted-event. (Device not missing)"),
            1);
  EXPECT_EQ(log.count("Omitting LD [DELMISSING] that has received deleted-event. (Device missing)"),
            1);
  EXPECT_EQ(log.count("Re-added missing LD [MISSING] to latest inventory."), 1);
  // Volumes differ from drives here: neither the new one nor the one that went missing causes a
  // push or an event.
  EXPECT_EQ(pushes(), 0);
  EXPECT_TRUE(events.ids().empty());
}

}  // namespace
