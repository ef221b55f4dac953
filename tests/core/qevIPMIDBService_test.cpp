#include "core/qevIPMIDBService.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/ipmi/IPMIDevice.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevLogger.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/sync.h"
#include "support/test_log.h"

namespace {

class DoorBellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built on this thread, before any thread under test, as at the daemon's start.
    log_.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                       "IPMIDoorBellMonitorInterval": "1"})");
    log_.capture();
    prevDevice_ = ipmi::setDevice(&ipmi_);
    qev::testing::resetDoorBellService();
    qev::testing::resetAggregator();
  }
  void TearDown() override {
    qev::testing::resetDoorBellService();
    qev::testing::resetAggregator();
    ipmi::setDevice(prevDevice_);
  }
  int polls() {
    int n = 0;
    for (const auto& r : ipmi_.requests()) n += (r.netfn == 0x3A && r.cmd == 0x81);
    return n;
  }
  int countLines(const std::string& needle) { return log_.count(needle); }
  void waitForPolls(int n) {
    qevtest::eventually([&] { return polls() >= n; });
  }

  qevtest::TestLog log_{"qev-db"};
  qevtest::FakeIPMIController ipmi_;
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
  log_.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                     "IPMIDoorBellMonitorInterval": "10"})");
  auto t0 = std::chrono::steady_clock::now();
  qevIPMIDBService::getInstance()->startqevIPMIDBService();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(polls(), 0);
}

// A clock whose first timed wait ends with a stop under way: the stopper has asked for the stop
// and waits for cmutex, which the door-bell thread still holds as its wait returns. The thread must
// see that stop once it has released the mutex, and poll nothing.
class StopDuringWaitReturnClock : public qevtest::FakeClock {
 public:
  explicit StopDuringWaitReturnClock(qevtest::TestLog& log) : log_(log) {}
  ~StopDuringWaitReturnClock() override {
    if (stopper_.joinable()) stopper_.join();
  }
  std::cv_status waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                           const timespec& deadline) override {
    if (!started_.load()) {
      stopper_ = std::thread([] { qevIPMIDBService::getInstance()->stopqevIPMIDBService(); });
      started_.store(true);
      while (!log_.logged("Stopping qevIPMIDBService")) std::this_thread::yield();
      // Let the stopper reach the mutex this thread holds.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    advanceTo(deadline);
    return std::cv_status::timeout;
  }
  // Waits until the stopper has been started and has returned.
  void join() {
    while (!started_.load()) std::this_thread::yield();
    stopper_.join();
  }

 private:
  void advanceTo(const timespec& deadline) {
    timespec now = realtime();
    if (now.tv_sec < deadline.tv_sec) advance(std::chrono::seconds(deadline.tv_sec - now.tv_sec));
  }
  qevtest::TestLog& log_;
  std::atomic<bool> started_{false};
  std::thread stopper_;
};

TEST_F(DoorBellTest, StopWaitingForTheMutexEndsTheThreadBeforeAPoll) {
  StopDuringWaitReturnClock clock(log_);
  qevtest::ScopedClock useClock(&clock);
  qevIPMIDBService::getInstance()->startqevIPMIDBService();
  clock.join();  // the stop has returned: the thread has ended
  EXPECT_EQ(polls(), 0);
  EXPECT_EQ(countLines("DB service thread up."), 1);
}

TEST_F(DoorBellTest, StopWithoutStartJoinsNothing) {
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  EXPECT_EQ(countLines("Unable to join thread"), 0);
}

}  // namespace
