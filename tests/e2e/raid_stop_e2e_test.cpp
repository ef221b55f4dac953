// The daemon's stop while the RAID library is slow: the stand-in makes every drive-list command
// take 15 seconds (its "delays"), a storage build is in one of them and a drive event waits behind
// it when SIGTERM comes. The ordered stop waits for the call in flight at most: no further
// drive-list command starts, and the stop ends with record 435.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

// The stand-in's count of drive-list commands started so far; -1 when it cannot be asked.
long driveLists(DaemonRun& r) {
  std::string reply;
  r.storelib("count 1 4", &reply);
  if (reply.compare(0, 3, "ok ") != 0) return -1;
  return atol(reply.c_str() + 3);
}

TEST(RaidStopE2E, SIGTERMDuringASlowLibraryCallWaitsForThatCallOnly) {
  DaemonRun run({"--conf-text", DaemonRun::storageConfig(2)});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  ASSERT_TRUE(
      run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!", seconds(30)));

  // From now on every drive list takes 15 s; the next storage build (every 2 s) runs into one.
  const long before = driveLists(run);
  ASSERT_GE(before, 0) << run.describe();
  ASSERT_TRUE(run.raidFixture("set", "delays", "[{\"command\": \"1/4\", \"ms\": 15000}]"));
  long inFlight = before;
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        inFlight = driveLists(run);
        return inFlight > before;
      },
      seconds(30)))
      << run.describe();
  // A drive event of the 9361 card queues behind the build's rebuild.
  ASSERT_TRUE(
      run.storelib("event ctrl=1 code=0x72 locale=0x2 class=0 argtype=15 "
                   "args=1500fc02000000001100 nowait desc=State change on PD 21 to Failed"));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.signal(SIGTERM));
  // While the daemon stops, no drive-list command beyond the one in flight starts.
  long most = inFlight;
  const auto giveUp = sent + seconds(150);
  while (run.running() && std::chrono::steady_clock::now() < giveUp) {
    most = std::max(most, driveLists(run));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(run.waitExit(seconds(120)), 0) << run.describe();
  // For reading only (no time is checked): how long the stop took.
  const long took = static_cast<long>(
      std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - sent).count());
  printf("stop took %ld s; drive lists %ld at the signal, %ld at the end\n", took, inFlight, most);
  EXPECT_EQ(most, inFlight) << run.describe();
  std::vector<Record> all = run.records();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "MPEventGen");
  EXPECT_EQ(all.back().json["ID"].asInt(), 435) << all.back().text;
  EXPECT_NE(run.log().find("JOB_MGR: QEV Exiting Gracefully!"), std::string::npos);
}

}  // namespace
