// Generic controller discovery and status over a kernel-like sysfs tree: the controller record,
// the port status rule with its 60-second recovery grace (through the clock seam), the status
// table, the controller events 397 and 398, and the controller's life cycle operations.
#include <gtest/gtest.h>

#include "storage/generic_fixture.h"
#include "support/fakes.h"
#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using namespace qevtest;

// Relative to sys/devices. The last component is the address the fixture's controller is built
// with, and the component before it is the bridge the function sits behind.
const char kPci[] = "pci0000:00/0000:00:01.0/0000:03:00.0";

// ScsiTree::host() takes the host's name from what follows the last slash, so hostRel(4) gives the
// class link host4.
std::string hostRel(int n) {
  return std::string(kPci) + "/host" + std::to_string(n);
}

// The order of the members matters: events exists before the reference that binds to its clock,
// and fx before tree, which keeps a reference to it. The controller is reference counted, hence
// the raw pointer; the fixture owns one reference.
struct GenericControllerTest : ::testing::Test {
  void SetUp() override {
    log.configure(TestLog::debugConfig());
    log.capture();
    tree.pciFunction(kPci, "0x1000", "0x0097", "0x1000", "0x30e0");
    // The ids hold the device in the upper half and the vendor in the lower: 0x0097 and 0x1000
    // above become 0x00971000, and the subsystem's 0x30e0 and 0x1000 become 0x30e01000.
    c = new GenericController("0000:03:00.0", 0x00971000, 0x30e01000);
    c->bindManager(&manager);
  }
  void TearDown() override {
    // A test may release c and put a new controller in its place, so what is released here is
    // whichever one is current.
    if (c != nullptr) c->release();
  }
  // Writes the host into the tree and then registers its class path with the controller. Ports are
  // numbered in the order of these calls, so the second host added is getControllerPort(1).
  void addHost(int n, const std::string& state, std::map<std::string, std::string> more = {}) {
    // The map is taken by value so that the two fixed attributes can be added; they replace
    // entries of the same name given by the caller.
    more["state"] = state;
    more["proc_name"] = "mpt3sas";
    tree.host(hostRel(n), more);
    std::string port = fx.path("sys/class/scsi_host/host" + std::to_string(n));
    c->addPort(port);
  }
  // Rewrites the attribute file alone. The port list stays as it is, and the next discovery or
  // poll reads the new value.
  void setState(int n, const std::string& state) { tree.hostAttr(hostRel(n), "state", state); }
  qevStorageControllerInfo discover() {
    qevStorageControllerInfo info;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(c->discoverInventory(info), 0);
    return info;
  }

  TestLog log{"qev-generic-ctl"};
  EventCapture events;
  FakeClock& clock = events.clock;  // the clock seam the events' capture installs
  FakeStorageManager manager;       // what the controller asks of the storage manager
  SysfsFixture fx;
  ScsiTree tree{fx};
  GenericController* c = nullptr;
};

TEST_F(GenericControllerTest, RecordFromTheHostAttributes) {
  // Only the first host has a serial and a firmware attribute; the second, which lacks them, must
  // not blank what the first one gave.
  addHost(4, "running", {{"board_tracer", "BT0001"}, {"firmware_revision", "16.00.01.00"}});
  addHost(5, "running");
  qevStorageControllerInfo info = discover();
  EXPECT_EQ(info.getChipsetID(), 0x00971000u);
  EXPECT_EQ(info.getBoardID(), 0x30e01000u);
  EXPECT_EQ(info.getSerialNumber(), "BT0001");
  EXPECT_EQ(info.getFirmwareVersion(), "16.00.01.00");
  EXPECT_EQ(info.getProtocol(), "SAS/SATA");
  EXPECT_EQ(info.getPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(info.getDescription(), "PCI 0000:03:00.0");
  ASSERT_EQ(info.getControllerPortListSize(), 2u);
  EXPECT_EQ(info.getControllerPort(0).getDriverName(), "mpt3sas");
  EXPECT_EQ(info.getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(info.getHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(info.getEventInfoString(), "The storage controller port(s) are now online.");
  EXPECT_EQ(manager.pushes(), 1);  // the first firmware version is a change
  // The firmware is unchanged, so the count has to stay at 1. The new revision written below
  // raises it to 2.
  discover();
  EXPECT_EQ(manager.pushes(), 1);
  tree.hostAttr(hostRel(4), "firmware_revision", "16.00.02.00");
  discover();
  EXPECT_EQ(manager.pushes(), 2);
}

// With an empty port list no port counts as down, so the controller is Running and not Offline.
TEST_F(GenericControllerTest, NoPortsIsRunningWithNothingRead) {
  qevStorageControllerInfo info = discover();
  EXPECT_EQ(info.getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(info.getSerialNumber(), "");
  EXPECT_EQ(info.getFirmwareVersion(), "");
}

// The first sight of recovery stamps the port and still reports Running. At 30 seconds the stamp
// must be the same, and at 30 + 35 = 65 seconds the port turns to Recovery. If each discovery
// renewed the stamp, the grace would never run out.
TEST_F(GenericControllerTest, RecoveryCountsOnlyAfterSixtySeconds) {
  addHost(4, "running");
  addHost(5, "recovery");
  // Index 1 is host5, the recovering port. The lambda returns by value, so the port is a copy and
  // does not depend on info, which is reassigned later.
  auto port = [&](const qevStorageControllerInfo& i) {
    return const_cast<qevStorageControllerInfo&>(i).getControllerPort(1);
  };
  qevStorageControllerInfo info = discover();
  EXPECT_EQ(port(info).getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(port(info).getLastRecoveryTimestamp(), clock.now());
  int64_t start = clock.now();
  clock.advance(std::chrono::seconds(30));
  info = discover();
  EXPECT_EQ(port(info).getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(port(info).getLastRecoveryTimestamp(), start);
  clock.advance(std::chrono::seconds(35));
  info = discover();
  EXPECT_EQ(port(info).getState(), QEV_STATE_RECOVERY);
  EXPECT_EQ(port(info).getHealth(), QEV_HEALTH_WARNING);
  EXPECT_EQ(info.getState(), QEV_STATE_RECOVERING);  // C = 1 >= N - 1
  EXPECT_EQ(info.getHealth(), QEV_HEALTH_CRITICAL);
  EXPECT_EQ(info.getEventInfoString(),
            "At least 1 of 2 ports of the storage controller have gone offline or will be removed "
            "from the system, or have been in recovery state for >= 60 seconds.");
  // The state word is matched without regard to case, and leaving recovery resets the stamp to 0.
  setState(5, "RUNNING");
  info = discover();
  EXPECT_EQ(port(info).getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(port(info).getLastRecoveryTimestamp(), 0);
}

// Of N ports C are down. None down is OK, C >= N - 1 is Critical, and what lies between is
// Warning. Two ports with one cancelled give 1 >= 1, Critical; four with one unreadable give 1 <
// 3, Warning; seven with two cancelled give 2 < 6, Warning.
TEST_F(GenericControllerTest, StatusTable) {
  // With all ports down the state is Failed, unless all of them are unreadable, which is Offline.
  // An unknown word such as "bogus" counts as down.
  const struct {
    std::vector<std::string> states;  // "" = unreadable
    QEV_RESOURCE_STATE state;
    QEV_RESOURCE_HEALTH health;
    bool criticalText;
  } rows[] = {
      // clang-format off
      {{"running", "created"},                                                      QEV_STATE_RUNNING,  QEV_HEALTH_OK,       false},
      {{"running", "running", "running", ""},                                       QEV_STATE_DEGRADED, QEV_HEALTH_WARNING,  false},
      {{"running", "cancel"},                                                       QEV_STATE_DEGRADED, QEV_HEALTH_CRITICAL, true},
      {{"cancel", "bogus"},                                                         QEV_STATE_FAILED,   QEV_HEALTH_CRITICAL, true},
      {{"", ""},                                                                    QEV_STATE_OFFLINE,  QEV_HEALTH_CRITICAL, true},
      {{"", "deleted"},                                                             QEV_STATE_FAILED,   QEV_HEALTH_CRITICAL, true},
      {{"running", "running", "running", "running", "running", "cancel", "cancel"}, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING,  false},
      // clang-format on
  };
  // Host numbers run on across the rows, so no row meets attributes or links that an earlier one
  // left in the tree.
  int host = 10;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.states.size());
    // The controller is reused, and ports of earlier rows would otherwise still count towards N.
    c->clearPortList();
    for (const std::string& s : r.states) {
      // An unreadable port still needs its directory and class link, so it is built as a running
      // one and loses its state file afterwards.
      addHost(host, s.empty() ? "running" : s);
      if (s.empty())
        unlink(fx.path("sys/devices/" + hostRel(host) + "/scsi_host/host" + std::to_string(host) +
                       "/state")
                   .c_str());
      ++host;
    }
    qevStorageControllerInfo info = discover();
    EXPECT_EQ(info.getState(), r.state);
    EXPECT_EQ(info.getHealth(), r.health);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix of the Critical text.
    EXPECT_EQ(info.getEventInfoString().rfind("At least", 0) == 0, r.criticalText);
  }
}

// A failure state of 1 follows a 398, 0 follows a 397, and -1 means neither yet. It keeps an event
// from being repeated when health passes through Warning: Warning to Critical is silent at 1, and
// Warning to OK is silent at 0.
TEST_F(GenericControllerTest, StatusEvents397And398) {
  c->setEventFlags(QEV_EVENTS_ENABLED);
  c->record().setPhysicalLocation("0000000000000A01");
  const struct {
    QEV_RESOURCE_HEALTH previous, current;
    int failureState;
    int event;  // 0: none
    int failureAfter;
  } rows[] = {
      {QEV_HEALTH_CRITICAL, QEV_HEALTH_OK, -1, 397, 0},
      {QEV_HEALTH_OK, QEV_HEALTH_CRITICAL, 0, 398, 1},
      {QEV_HEALTH_WARNING, QEV_HEALTH_CRITICAL, -1, 398, 1},
      {QEV_HEALTH_WARNING, QEV_HEALTH_CRITICAL, 1, 0, 1},
      {QEV_HEALTH_WARNING, QEV_HEALTH_OK, -1, 397, 0},
      {QEV_HEALTH_WARNING, QEV_HEALTH_OK, 0, 0, 0},
      {QEV_HEALTH_OK, QEV_HEALTH_WARNING, -1, 0, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.event);
    manager.clear();
    // Reach the failure-event state through the rule itself.
    c->lastRecord().setPhysicalLocation("0000000000000A01");
    c->record().setPhysicalLocation("0000000000000A01");
    c->lastRecord().setState(QEV_STATE_RUNNING);
    // A first transition sets the state: OK to Critical leaves 1, Critical to OK leaves 0.
    // Clearing the manager then keeps that event out of the row's own count.
    if (r.failureState >= 0) {
      c->lastRecord().setHealth(r.failureState == 1 ? QEV_HEALTH_OK : QEV_HEALTH_CRITICAL);
      c->record().setHealth(r.failureState == 1 ? QEV_HEALTH_CRITICAL : QEV_HEALTH_OK);
      c->generateEventOnStatusChange();
      manager.clear();
    }
    c->lastRecord().setHealth(r.previous);
    c->record().setHealth(r.current);
    c->record().setEventInfoString("ports text");
    EXPECT_EQ(c->generateEventOnStatusChange(), r.event != 0);
    auto sent = manager.events();
    if (r.event == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0]["ID"], r.event);
      EXPECT_EQ(sent[0]["PhysicalLocation"], "0000000000000A01");
      EXPECT_EQ(sent[0]["VariableData"]["EventInfo"], "ports text");
    }
    if (r.failureState >= 0 || r.event != 0) {
      EXPECT_EQ(c->failureState(), r.failureAfter);
    }
    // The failure state outlasts a call, so each row needs a controller with no transition behind
    // it. The last one is left for TearDown.
    GenericController* fresh = new GenericController("0000:03:00.0");
    fresh->bindManager(&manager);
    c->release();
    c = fresh;
    c->setEventFlags(QEV_EVENTS_ENABLED);
  }
  // No event without a previous location, with the location moved, or from Unknown.
  c->lastRecord().setState(QEV_STATE_UNKNOWN);
  c->lastRecord().setPhysicalLocation("0000000000000A01");
  c->record().setPhysicalLocation("0000000000000A01");
  c->lastRecord().setHealth(QEV_HEALTH_OK);
  c->record().setHealth(QEV_HEALTH_CRITICAL);
  EXPECT_FALSE(c->generateEventOnStatusChange());
  // With the state back at Running, the previous location of all F's is what holds the event back.
  c->lastRecord().setState(QEV_STATE_RUNNING);
  c->lastRecord().setPhysicalLocation("FFFFFFFFFFFFFFFF");
  EXPECT_FALSE(c->generateEventOnStatusChange());
  EXPECT_TRUE(manager.ids().empty());
}

TEST_F(GenericControllerTest, PollNoticesAPortGoingDownAndRemovalTakesEverythingOffline) {
  addHost(4, "running");
  addHost(5, "running");
  discover();
  // Status events need a location in both records, and the copy makes the two equal before events
  // are enabled.
  c->record().setPhysicalLocation("0000000000000A01");
  c->lastRecord() = c->record();
  // This drive is put straight into both lists and has no disk in the tree, so the poll cannot
  // find a generic node for it.
  qevDiskInfo d;
  d.setOSSCSILink("4:0:0:0");
  d.setState(QEV_STATE_RUNNING);
  d.setHealth(QEV_HEALTH_OK);
  d.setPhysicalLocation("0000000000000B01");
  c->current() = {d};
  c->lastKnown() = {d};
  // A controller that appeared after start-up announces itself and its drives as back from
  // Offline, until a discovery clears its new-device flag.
  ASSERT_TRUE(c->enableEvents());
  EXPECT_EQ(manager.ids(), (std::vector<int>{397, 540}));
  manager.clear();
  c->setNewDevice(false);
  ASSERT_TRUE(c->enableEvents());
  EXPECT_TRUE(manager.ids().empty());
  setState(5, "cancel");
  c->poll();  // the port goes down; the drive has no generic node any more: Offline (538)
  EXPECT_EQ(manager.ids(), (std::vector<int>{398, 538}));
  // One of two ports down is Degraded in state but Critical in health, which is why 398 was sent.
  EXPECT_EQ(c->getInventory().getState(), QEV_STATE_DEGRADED);
  manager.clear();

  // The extra reference keeps c alive through the removal: the count goes from 1 to 2 and back to
  // 1, and TearDown releases the last.
  c->acquire();
  c->processDeviceRemoval();  // consumes one reference
  EXPECT_TRUE(c->isRemoved());
  EXPECT_EQ(c->getReferenceCount(), 1);
  qevStorageControllerInfo info = c->getInventory();
  EXPECT_EQ(info.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(info.getControllerPort(0).getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(c->getPhysicalDrivesInventory()[0].getEventInfoString(),
            "Unable to determine the transport protocol of the disk drive.");
  EXPECT_FALSE(c->enableEvents());
  EXPECT_FALSE(c->disableEvents());
}

// For an id it does not know, claimDevice leaves the out pointer alone; otherwise it hands over an
// object with one reference that the caller must release.
TEST_F(GenericControllerTest, ClaimMatchAndAddition) {
  std::string pci = "0000:00:17.0";
  qevStorageController* out = nullptr;
  EXPECT_FALSE(qevStorageController::claimDevice(0x12345678, 0, pci, true, &out));
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(qevStorageController::claimDevice(0x28268086, 0x01001d49, pci, true, &out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getFamilyFlags(), STORAGE_FAMILY_INTEL_SATA_RAID);
  EXPECT_TRUE(out->getFoundOnFirstDiscoveryPass());
  EXPECT_EQ(out->getReferenceCount(), 1);
  char a[] = "0000:00:17.0", b[] = "0000:00:17.1", host[] = "/sys/class/scsi_host/host2";
  EXPECT_TRUE(out->isMatchingController(0x28268086, 0x01001d49, a, host));
  EXPECT_FALSE(out->isMatchingController(0x28268086, 0, a, host));  // no wildcard board
  // Both ids agree here, so the PCI function alone makes the match fail.
  EXPECT_FALSE(out->isMatchingController(0x28268086, 0x01001d49, b, host));

  c->record().setSerialNumber("OLD");
  c->setEventFlags(QEV_EVENTS_ENABLED);
  // The added controller takes the serial number over from the one passed in. With null there is
  // nothing to take over, and the call just has to return.
  out->processDeviceAddition(c);
  EXPECT_EQ(out->getInventory().getSerialNumber(), "OLD");
  out->processDeviceAddition(nullptr);
  out->release();
}

}  // namespace
