#include "core/qevIPMIDBService.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ipmi/IPMIDevice.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLogger.h"
#include "foundation/qevTestSeams.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace {

class DoorBellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qev-db-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/qev.conf") << R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                                           "IPMIDoorBellMonitorInterval": "1"})";
    qev::testing::setConfigFilePath(dir_ + "/qev.conf");
    qev::testing::resetConfig();
    qev::testing::resetLogger();
    // Built on this thread, before any thread under test, as at the daemon's start.
    qevConfig::getInstance();
    CPlusPlusLogging::Logger::getInstance();
    qev::testing::setSyslogSink([this](int, const std::string& line) {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back(line);
    });
    prevDevice_ = ipmi::setDevice(&ipmi_);
    resetDoorBellServiceForTesting();
    resetAggregatorForTesting();
  }
  void TearDown() override {
    resetDoorBellServiceForTesting();
    resetAggregatorForTesting();
    ipmi::setDevice(prevDevice_);
    qev::testing::setSyslogSink(nullptr);
    qev::testing::resetLogger();
    qev::testing::resetConfig();
    qev::testing::setConfigFilePath("");
    system(("rm -rf " + dir_).c_str());
  }
  int polls() {
    int n = 0;
    for (const auto& r : ipmi_.requests()) n += (r.netfn == 0x3A && r.cmd == 0x81);
    return n;
  }
  int countLines(const std::string& needle) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  void waitForPolls(int n) {
    for (int i = 0; i < 10000 && polls() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string dir_;
  qevtest::FakeIPMIController ipmi_;
  std::mutex m_;
  std::vector<std::string> log_;
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
};

TEST_F(DoorBellTest, PollsOncePerPeriodAndAsksForAPushWhenRung) {
  qevtest::FakeClock clock;
  qevtest::ScopedClock useClock(&clock);
  ipmi_.armDoorBell(2);
  time_t start = clock.now();
  qevIPMIDBService::getInstance()->startqevIPMIDBService();
  waitForPolls(1);
  EXPECT_GE(clock.now() - start, 60) << "the first poll waits one period";
  waitForPolls(4);
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  int n = polls();
  EXPECT_GE(n, 4);
  EXPECT_GE(clock.now() - start, 60 * n);
  EXPECT_EQ(countLines("Dropping inventory send request"), 2) << "one push request per rung poll";
  EXPECT_EQ(countLines("Signaled for stop."), 1);
}

TEST_F(DoorBellTest, StopDuringTheWaitEndsAtOnceWithoutAPoll) {
  std::ofstream(dir_ + "/qev.conf") << R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                                         "IPMIDoorBellMonitorInterval": "10"})";
  qev::testing::resetConfig();
  qev::testing::resetLogger();
  qevConfig::getInstance();
  CPlusPlusLogging::Logger::getInstance();
  auto t0 = std::chrono::steady_clock::now();
  qevIPMIDBService::getInstance()->startqevIPMIDBService();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(polls(), 0);
}

TEST_F(DoorBellTest, StopWithoutStartJoinsNothing) {
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  EXPECT_EQ(countLines("Unable to join thread"), 0);
}

}  // namespace
