// Status comparison of two records of one MegaRAID drive or volume.
#include <gtest/gtest.h>

#include "raid_fixture.h"

namespace {

// One row of the drive table. An event of 0 also means generateEventOnStatusChange must return
// false.
struct DriveCase {
  QEV_RESOURCE_STATE previous, current;
  int event;    // 0: none
  // Kept apart from event because a row without an event need not log the line: ONLINE to ONLINE
  // expects neither.
  bool logged;  // the "Event not generated" line
};

TEST(MegaRAIDStatusComparison, DriveTransitions) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::FakeStorageManager raised;
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->bindManager(&raised);
  // UNCONFIGURED_BAD counts as a working state here: reaching it from FAILED raises 540, and
  // leaving it for FAILED raises 538. Moves among PREDICTIVE_FAILURE, FAILED and OFFLINE raise
  // nothing but are logged.
  const std::vector<DriveCase> cases = {
      {QEV_STATE_FAILED, QEV_STATE_ONLINE, 540, false},
      {QEV_STATE_OFFLINE, QEV_STATE_REBUILD, 540, false},
      {QEV_STATE_FAILED, QEV_STATE_UNCONFIGURED_BAD, 540, false},
      {QEV_STATE_ONLINE, QEV_STATE_OFFLINE, 538, false},
      {QEV_STATE_UNCONFIGURED_BAD, QEV_STATE_FAILED, 538, false},
      {QEV_STATE_PREDICTIVE_FAILURE, QEV_STATE_FAILED, 0, true},
      {QEV_STATE_FAILED, QEV_STATE_OFFLINE, 0, true},
      {QEV_STATE_ONLINE, QEV_STATE_ONLINE, 0, false},
  };
  // The fake manager keeps its events across rows, so each row is checked against a running total:
  // five after the fifth row, and still five after the eighth.
  size_t seen = 0;
  for (const DriveCase& k : cases) {
    host.log().clear();
    qevDiskInfo prev, cur;
    prev.setState(k.previous);
    cur.setState(k.current);
    // Health goes from OK to CRITICAL in every row, even the recoveries and the unchanged state,
    // so only the states can account for the different results.
    prev.setHealth(QEV_HEALTH_OK);
    cur.setHealth(QEV_HEALTH_CRITICAL);
    prev.setPhysicalLocation("0102030405060708");
    cur.setSlot("252:4");
    EXPECT_EQ(c->generateEventOnStatusChange(&cur, &prev), k.event != 0);
    std::vector<Json::Value> events = raised.events();
    ASSERT_EQ(events.size(), seen + (k.event ? 1 : 0));
    if (k.event) {
      EXPECT_EQ(events.back()["ID"].asInt(), k.event);
      // A current record without a location takes the previous one's.
      EXPECT_EQ(events.back()["PhysicalLocation"].asString(), "0102030405060708");
    }
    seen = events.size();
    EXPECT_EQ(host.log().logged("Event not generated for status change."), k.logged);
    EXPECT_EQ(host.log().logged("Detected disk status change."), k.previous != k.current);
  }
  c->release();
}

TEST(MegaRAIDStatusComparison, VolumeHealthDecides) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::FakeStorageManager raised;
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->bindManager(&raised);
  struct Case {
    QEV_RESOURCE_STATE prevState, curState;
    QEV_RESOURCE_HEALTH prev, cur;
    int event;
  };
  // The last two rows make the same state change. With health going from OK to WARNING it is
  // logged without an event; with health unchanged it is not even logged.
  const std::vector<Case> cases = {
      {QEV_STATE_DEGRADED, QEV_STATE_OPTIMAL, QEV_HEALTH_WARNING, QEV_HEALTH_OK, 683},
      {QEV_STATE_OPTIMAL, QEV_STATE_OFFLINE, QEV_HEALTH_OK, QEV_HEALTH_CRITICAL, 681},
      {QEV_STATE_OPTIMAL, QEV_STATE_DEGRADED, QEV_HEALTH_OK, QEV_HEALTH_WARNING, 0},
      {QEV_STATE_OPTIMAL, QEV_STATE_DEGRADED, QEV_HEALTH_OK, QEV_HEALTH_OK, 0},
  };
  for (const Case& k : cases) {
    host.log().clear();
    qevLogicalDiskInfo prev, cur;
    // Only the previous record is named, so the [vol-1] in the log lines has to come from it.
    prev.setDurableName("vol-1");
    prev.setState(k.prevState);
    cur.setState(k.curState);
    prev.setHealth(k.prev);
    cur.setHealth(k.cur);
    EXPECT_EQ(c->generateEventOnStatusChange(&cur, &prev), k.event != 0);
    EXPECT_EQ(host.log().logged("Logical Disk [vol-1]: Detected status change."), k.prev != k.cur);
    EXPECT_EQ(host.log().logged("Logical Disk [vol-1]: Event not generated for status change."),
              k.prev != k.cur && k.event == 0);
  }
  // Checked once for the whole table: the IDs come in row order, and the last two rows add none.
  EXPECT_EQ(raised.ids(), std::vector<int>({683, 681}));
  for (const Json::Value& e : raised.events()) EXPECT_FALSE(e.isMember("PhysicalLocation"));
  c->release();
}

}  // namespace
