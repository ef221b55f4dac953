/*
 * Checks how process starts and stops are recorded in a small text file, and how manager threads
 * are started, stopped and joined. Each test builds a TestEnv before it calls the job manager, for
 * a private state file, configuration and log, and most install a FakeClock so that expected times
 * are exact numbers. The thread tests bind fakes to resource ids, start through the singleton and
 * stop before the fakes leave scope. Results are read from the state file, the log, the fakes'
 * call counts and the static retval array.
 */
#include "core/qevJobManager.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "support/fake_managers.h"
#include "support/fakes.h"
#include "support/layout.h"
#include "support/test_log.h"

namespace {

using qevtest::BindManager;
using qevtest::FakeClock;
using qevtest::FakeResourceManager;
using qevtest::ScopedClock;

// Private paths, a private configuration and a captured log for one test.
class TestEnv {
 public:
  // dir_ is declared after paths_, so paths_ is already constructed when root() is called here;
  // declaring dir_ first would call it on an object that does not exist yet.
  explicit TestEnv(Json::Value conf) : dir_(paths_.root()) {
    log_.configure(qevtest::TestLog::debugConfig(conf));
    log_.capture();
    paths_.change([this](qev::Layout& l) { l.startupPrefix = dir_ + "/yox"; });
  }
  std::string statePath() const { return dir_ + "/yoxQEVStartStop.txt"; }
  std::string tmpPath() const { return dir_ + "/yoxQEVStartStoptmp.txt"; }
  void writeState(const std::string& text) const { std::ofstream(statePath()) << text; }
  std::string readState() const {
    std::ifstream in(statePath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool logged(const std::string& text) { return log_.logged(text); }

 private:
  qevtest::ScopedLayout paths_{"qev-jobmgr"};
  qevtest::TestLog log_{"qev-jobmgr-log"};
  std::string dir_;
};

Json::Value resources(std::vector<std::string> names) {
  Json::Value conf(Json::objectValue);
  for (const std::string& n : names) conf["EnableResources"].append(n);
  return conf;
}

constexpr time_t kStart = 1700000000;

// The start record, table-driven: state file content before and after.
TEST(JobManagerStateFile, StartRecord) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    std::string after;
  };
  const std::string now = std::to_string(kStart);
  const Case cases[] = {
      {"first start creates three entries", nullptr,
       "current_start " + now + "\nlast_start 0\nlast_stop 0\n"},
      {"after an orderly stop only current_start changes",
       "last_start 1600000000\nlast_stop 1600000500\ncurrent_start 0\n",
       "last_start 1600000000\nlast_stop 1600000500\ncurrent_start " + now + "\n"},
      {"after a crash current_start takes the new time",
       "current_start 1650000000\nlast_start 1640000000\nlast_stop 0\n",
       "current_start " + now + "\nlast_start 1640000000\nlast_stop 0\n"},
      {"extra lines are kept and any line containing the key is replaced",
       "# note\nxcurrent_start=7\nlast_stop 3\n",
       "# note\ncurrent_start " + now + "\nlast_stop 3\n"},
      {"a file without the key is kept as it is", "", ""},
      {"a last line without newline gets one", "last_stop 9", "last_stop 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env(resources({"None"}));
    FakeClock clk(kStart, 600);
    ScopedClock sc(&clk);
    // The pointer is tested, not the text: an empty string still creates an empty file, which must
    // stay empty, while nullptr leaves no file and expects three new entries.
    if (c.before) env.writeState(c.before);
    qevJobManager::getInstance()->qevStartFileOperations(0);
    EXPECT_EQ(env.readState(), c.after);
    EXPECT_EQ(qevJobManager::getInstance()->getStartTime(), kStart);
    EXPECT_EQ(qevUtils::getSystemCurrentBootTime(), kStart - 600);
    EXPECT_EQ(access(env.tmpPath().c_str(), F_OK), -1) << "temporary file left behind";
    EXPECT_EQ(env.logged("Successful in creating a file"), c.before == nullptr);
  }
}

TEST(JobManagerStateFile, UptimeUnreadableGivesBootOneSecondBeforeStart) {
  TestEnv env(resources({"None"}));
  FakeClock clk;
  // Subtracting the -1 as if it were an uptime would give 1700000001, a boot after the start; the
  // expected value is 1699999999.
  clk.set(kStart, -1);  // the uptime seam reports failure
  ScopedClock sc(&clk);
  qevJobManager::getInstance()->qevStartFileOperations(0);
  EXPECT_EQ(qevUtils::getSystemCurrentBootTime(), kStart - 1);
  EXPECT_TRUE(env.logged("Unable to fetch system Up Time - -1"));
}

TEST(JobManagerStateFile, UnwritableTemporaryFileLeavesStateFileIntact) {
  TestEnv env(resources({"None"}));
  FakeClock clk(kStart);
  ScopedClock sc(&clk);
  const std::string before = "current_start 5\nlast_start 4\nlast_stop 3\n";
  env.writeState(before);
  // A directory at that path makes opening it for writing fail even for root, which permission
  // bits alone would not.
  ASSERT_EQ(mkdir(env.tmpPath().c_str(), 0700), 0);  // the temporary file cannot be opened
  qevJobManager::getInstance()->qevStartFileOperations(0);
  EXPECT_EQ(env.readState(), before);
  qevJobManager::getInstance()->qevStartFileOperations(1);  // the stop record likewise
  EXPECT_EQ(env.readState(), before);
}

TEST(JobManagerStateFile, StopRecordRewritesThreeEntriesInOrder) {
  TestEnv env(resources({"None"}));
  FakeClock clk(kStart);
  ScopedClock sc(&clk);
  env.writeState("current_start 1\nlast_start 2\nlast_stop 3\nextra line\n");
  qevJobManager::getInstance()->qevStartFileOperations(0);
  // The hour between the two calls gives each record its own time: the stop turns current_start
  // 1700000000 into last_start, writes last_stop 1700003600 and sets current_start to 0. The old
  // last_start 2, last_stop 3 and the extra line are gone, unlike at a start, which keeps other
  // lines.
  clk.advance(std::chrono::seconds(3600));
  qevJobManager::getInstance()->qevStartFileOperations(1);
  EXPECT_EQ(env.readState(), "last_start " + std::to_string(kStart) + "\nlast_stop " +
                                 std::to_string(kStart + 3600) + "\ncurrent_start 0\n");
}

// Records the order in which managers are stopped across several fakes.
std::mutex gOrderMutex;
std::vector<int> gStopOrder;

class OrderedFake : public FakeResourceManager {
 public:
  explicit OrderedFake(int id) : id_(id) {}
  void stopResourceManagerJob() override {
    {
      std::lock_guard<std::mutex> g(gOrderMutex);
      gStopOrder.push_back(id_);
    }
    FakeResourceManager::stopResourceManagerJob();
  }

 private:
  int id_;
};

TEST(JobManagerThreads, StartsEnabledManagersAndStopsThemInOrder) {
  TestEnv env(resources({"FibreChannelDevices", "HostOSInfo", "EthernetDevices"}));
  FakeClock clk(kStart);
  ScopedClock sc(&clk);
  OrderedFake fc(0), host(1), sas(2), nic(3);
  BindManager b0(0, &fc), b1(1, &host), b2(2, &sas), b3(3, &nic);
  gStopOrder.clear();

  ASSERT_TRUE(qevJobManager::getInstance()->startResourceManagers());
  // Id 2 gets 0 as well although it is not enabled: retval holds the result of creating the
  // thread, and the disabled manager shows only later, by its missing init and stop calls. Ids 4
  // to 7 keep -1.
  for (int id = 0; id < 4; ++id) EXPECT_EQ(qevJobManager::retval[id], 0) << id;
  for (int id = 4; id < 8; ++id) EXPECT_EQ(qevJobManager::retval[id], -1) << id;
  ASSERT_TRUE(fc.waitForInit());
  ASSERT_TRUE(host.waitForInit());
  ASSERT_TRUE(nic.waitForInit());

  qevJobManager::getInstance()->stopResourceManagers();
  // The stop order is fixed and follows neither the ids nor the configured names, which would both
  // give 0, 1, 3.
  EXPECT_EQ(gStopOrder, (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(sas.initCalls(), 0);
  EXPECT_EQ(sas.stopCalls(), 0);
  EXPECT_TRUE(env.logged("Resource manager StorageControllers [2] is disabled."));
  EXPECT_TRUE(env.logged("QEV Exiting Gracefully!"));
  // rfind with position 0 is a prefix test. The start time stands under last_start only once the
  // stop record has been written, so this shows that both records were made.
  EXPECT_EQ(env.readState().rfind("last_start " + std::to_string(kStart) + "\n", 0), 0u);
}

int gCreateCalls = 0;
int failFromThirdThread() {
  // Calls 1 and 2 return 0 and let the thread be created; call 3 and later ones fail, so ids 0 and
  // 1 run and id 2 is the first failure.
  return ++gCreateCalls >= 3 ? EAGAIN : 0;
}

TEST(JobManagerThreads, CreationFailureStopsAndJoinsOnlyStartedThreads) {
  TestEnv env(resources({"All"}));
  FakeClock clk(kStart);
  ScopedClock sc(&clk);
  FakeResourceManager fc, host, sas, nic;
  BindManager b0(0, &fc), b1(1, &host), b2(2, &sas), b3(3, &nic);
  gCreateCalls = 0;
  auto prev = qev::testing::setThreadStartFault(failFromThirdThread);

  EXPECT_FALSE(qevJobManager::getInstance()->startResourceManagers());
  qev::testing::setThreadStartFault(prev);
  EXPECT_TRUE(env.logged("Error:unable to create thread"));
  EXPECT_EQ(qevJobManager::retval[2], EAGAIN);
  // Still -1 and not EAGAIN: the start gave up at id 2 and tried no further thread.
  EXPECT_EQ(qevJobManager::retval[3], -1);
  ASSERT_TRUE(fc.waitForInit());
  ASSERT_TRUE(host.waitForInit());

  // Returns although the storage and Ethernet managers never ran a loop that could confirm.
  qevJobManager::getInstance()->stopResourceManagers();
  EXPECT_EQ(fc.stopCalls(), 1);
  EXPECT_EQ(host.stopCalls(), 1);
  EXPECT_EQ(sas.stopCalls(), 0);
  EXPECT_EQ(nic.stopCalls(), 0);
  EXPECT_EQ(sas.initCalls() + nic.initCalls(), 0);
}

// A registration that failed while the library loaded is reported when the managers start.
TEST(JobManagerThreads, StartLogsFailedRegistrations) {
  TestEnv env(resources({"None"}));
  FakeClock clk(kStart);
  ScopedClock sc(&clk);
  FakeResourceManager fifth;
  qevManagerRegistration unlisted(4, &fifth);
  ASSERT_TRUE(qevJobManager::getInstance()->startResourceManagers());
  qevJobManager::getInstance()->stopResourceManagers();
  EXPECT_TRUE(env.logged(
      "Resource manager registration failed: resource id 4: no row in the table of managed "
      "resources"));
  EXPECT_EQ(fifth.initCalls(), 0);
}

TEST(JobManagerThreads, UnknownModuleIdEndsTheThread) {
  TestEnv env(resources({"All"}));
  // Runs the thread function directly on the test's own thread; the id travels as the pointer's
  // value, not as an address to be read.
  EXPECT_EQ(qevJobManager::initializeResourceManager(reinterpret_cast<void*>(intptr_t{9})),
            nullptr);
  EXPECT_TRUE(env.logged("Unable to find module name for Resource Manager [9]."));
}

using JobManagerDeathTest = ::testing::Test;

TEST_F(JobManagerDeathTest, SimulatedExceptions) {
  // This style runs the test program anew for the dying child instead of only forking, which
  // matters in a process that has had other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    Json::Value conf = resources({"None"});
    conf["SimulateUnhandledException"] = 6;
    TestEnv env(conf);
    EXPECT_DEATH(qevJobManager::getInstance()->simulateUnhandledExceptions(),
                 "simulated|Simulated");
  }
  {
    Json::Value conf = resources({"None"});
    conf["SimulateUnhandledException"] = 11;
    TestEnv env(conf);
    // An empty pattern matches any output, so only the death itself is required here, while the
    // value 6 must also print a message.
    EXPECT_DEATH(qevJobManager::getInstance()->simulateUnhandledExceptions(), "");
  }
  for (int value : {0, -1, 7}) {
    Json::Value conf = resources({"None"});
    conf["SimulateUnhandledException"] = value;
    TestEnv env(conf);
    qevJobManager::getInstance()->simulateUnhandledExceptions();  // no effect
  }
}

}  // namespace
