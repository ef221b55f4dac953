// Black-box scenarios of the daemon's guards: one daemon at a time, and a stop that does not wait
// for a long transfer to a slow controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

size_t countEvents(const std::vector<Record>& records, int id) {
  size_t n = 0;
  for (auto& r : records)
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == id) ++n;
  return n;
}

// A second qevExecutive beside a running one ends at once with its own status, and the first
// keeps its request pipe, its state and its controller to itself.
TEST(GuardsE2E, SecondDaemonEndsWithItsOwnStatus) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitReady()) << run.describe();
  std::string out;
  // Bounded, so a second daemon that does not end fails the test instead of hanging it.
  int status = run.execInside(
      {"timeout", "-s", "KILL", "20", std::string(QEV_E2E_BUILD_DIR) + "/bin/qevExecutive"}, &out);
  EXPECT_EQ(status, 244) << out << run.describe();
  EXPECT_NE(out.find("another qevExecutive is running (/var/run/yoxqev.lock is locked)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(run.waitForLog("Another qevExecutive is running", seconds(5))) << run.describe();
  EXPECT_TRUE(qeve2e::fileExists(run.tree() + "/fs/run/yoxqev")) << "the request pipe stays";
  EXPECT_EQ(countEvents(run.records(), 434), 1u) << "the second one raised no start event";
#ifdef QEV_E2E_CLI
  std::string cli;
  EXPECT_EQ(run.execInside({QEV_E2E_CLI, "-t", "708"}, &cli), 0) << cli << run.describe();
#endif
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  EXPECT_EQ(countEvents(run.records(), 435), 1u) << run.describe();
}

// SIGTERM while an inventory document crawls to a slow controller: the push ends after the
// fragment being answered (the controller never completes it), and the stop goes on to event
// 435 and status 0.
TEST(GuardsE2E, StopCutsAPushToASlowControllerShort) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitReady()) << run.describe();
  ASSERT_TRUE(run.bmc("always delay 1500"));
  ASSERT_TRUE(run.waitForLog("Command to be executed on RMC : WriteInventory", seconds(90)))
      << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(120)), 0) << run.describe();
  std::vector<Record> records = run.records();
  for (auto& r : records) EXPECT_NE(r.name, "WriteInventory") << "the push was not carried on";
  EXPECT_EQ(countEvents(records, 435), 1u) << run.describe();
  EXPECT_NE(run.log().find("Text command WriteInventory ended by a stop after "), std::string::npos)
      << run.describe();
}

}  // namespace
