// Storage resource manager: the loop's timing, the cache build, the poll, readiness, the stop
// handshake and the class-level requests. One fake factory is registered for the whole process
// (registration cannot be undone); every case fills its list afresh.
#include "storage/SASResourceManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/qevFactory.h"
#include "core/qevJsonAggregator.h"
#include "support/fakes.h"
#include "support/storage_fakes.h"
#include "support/sync.h"
#include "support/test_log.h"

namespace {

using qevtest::eventually;
using qevtest::FakeClock;
using qevtest::FakeController;
using qevtest::FakeFactory;
using qevtest::Gate;
using qevtest::ScopedClock;
using qevtest::TestLog;
using Mark = FakeFactory::Mark;

FakeFactory& factory() {
  static FakeFactory f;
  return f;
}
const qevRegistryManager<IqevStorageControllerFactory*> kRegistered(&factory());

constexpr time_t kT0 = 1700000000;
const char kPushLine[] = "SASRM requesting cache push";

// A clock that moves only when the test fires the running wait's timer: that wait (or the next
// one) then times out with the time set to its deadline. Every other wait returns after at most
// 1 ms as a wake-up without a time-out (as a notify or a spurious wake-up would), so a notify is
// never lost and the time never moves on its own.
class HoldClock : public qev::IClock {
 public:
  timespec realtime() override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }
  long uptimeSeconds() override { return 1000; }
  void sleepFor(std::chrono::nanoseconds) override {}
  std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           const timespec& deadline) override {
    ++waits_;
    {
      std::lock_guard<std::mutex> g(m_);
      if (fire_) {
        fire_ = false;
        if (now_.tv_sec < deadline.tv_sec) now_ = deadline;
        return std::cv_status::timeout;
      }
    }
    cv.wait_for(lk, std::chrono::milliseconds(1));
    return std::cv_status::no_timeout;
  }
  void fire() {
    std::lock_guard<std::mutex> g(m_);
    fire_ = true;
  }
  long waits() const { return waits_.load(); }

 private:
  std::mutex m_;
  timespec now_{kT0, 0};
  bool fire_ = false;
  std::atomic<long> waits_{0};
};

std::string config(int refresh, const std::string& extra = "") {
  return std::string(R"({"LoggingLevel": "Info", "EnableDebugLog": "true",)") +
         R"("CacheRefreshInSeconds": {"StorageControllers": ")" + std::to_string(refresh) + "\"}" +
         extra + "}";
}

class StorageManager : public ::testing::Test {
 protected:
  void SetUp() override {
    use(config(3600));
    qev::testing::resetSASResourceManager(nullptr);
    qev::testing::resetAggregator();
    factory().deleteControllers(STORAGE_FAMILY_ALL);
    factory().clearTimeline();
    factory().failDiscoveryWith(0);
    // The factory lives for the whole process: its counts start afresh for every case.
    factory().discoveries = 0;
    factory().polls = 0;
    factory().shutdowns = 0;
  }
  void TearDown() override {
    factory().deleteControllers(STORAGE_FAMILY_ALL);
    qev::testing::resetSASResourceManager(nullptr);
    qev::testing::resetAggregator();
  }
  void use(const std::string& conf) {
    log.configure(conf);
    log.capture();
  }
  FakeController* add(uint8_t family = STORAGE_FAMILY_LSI_MEGARAID) {
    FakeController* c = new FakeController(family, destroyed);
    factory().add(c);
    return c;
  }
  // The timeline with times relative to kT0, up to and including limit.
  std::vector<Mark> timelineUpTo(long limit) {
    std::vector<Mark> out;
    for (Mark m : factory().timeline()) {
      m.at -= kT0;
      if (m.at <= limit) out.push_back(m);
    }
    return out;
  }

  TestLog log{"qev-sas-rm"};
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  SASResourceManager rm;
};

// The loop on a thread of its own, stopped and joined at the end of the scope.
class Loop {
 public:
  explicit Loop(SASResourceManager& rm) : rm_(rm), t_([&rm] { rm.init(); }) {}
  ~Loop() { stop(); }
  void stop() {
    if (!t_.joinable()) return;
    rm_.stopResourceManagerJob();
    t_.join();
  }

 private:
  SASResourceManager& rm_;
  std::thread t_;
};

TEST_F(StorageManager, LoopWakesEveryGcdOfTheRefreshIntervalAndTen) {
  const struct {
    int refresh;
    long limit;
    std::vector<Mark> expected;
  } cases[] = {
      // clang-format off
      // S = 5: a poll only when more than 9 s have passed since the last one.
      {45,   50,   {{"build", 0}, {"poll", 5}, {"poll", 15}, {"poll", 25}, {"poll", 35}, {"build", 45}, {"poll", 45}}},
      // S = 1: a build 7 s after the last, a poll once 10 s have passed.
      {7,    22,   {{"build", 0}, {"poll", 1}, {"build", 7}, {"poll", 11}, {"build", 14}, {"build", 21}, {"poll", 21}}},
      // S = 10: every timed-out wait polls; the next build 3600 s after the end of the first.
      {3600, 3610, {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refresh);
    use(config(c.refresh));
    log.clear();
    qev::testing::resetSASResourceManager(nullptr);
    factory().clearTimeline();
    FakeClock clock(kT0);
    ScopedClock scoped(&clock);
    {
      Loop loop(rm);
      ASSERT_TRUE(eventually([&] { return clock.now() > kT0 + c.limit; }));
    }
    std::vector<Mark> expected = c.expected;
    if (expected.empty()) {
      expected.push_back({"build", 0});
      for (long t = 10; t <= c.limit; t += 10) {
        if (t == 3600) expected.push_back({"build", t});
        expected.push_back({"poll", t});
      }
    }
    EXPECT_EQ(timelineUpTo(c.limit), expected);
    EXPECT_EQ(log.count("SAS refresh interval: " + std::to_string(c.refresh)), 1);
    EXPECT_EQ(log.count("SAS poll interval: 10"), 1);
    // The stop shut the factory down once, after the last build or poll.
    ASSERT_FALSE(factory().timeline().empty());
    EXPECT_EQ(factory().timeline().back().what, "shutdown");
  }
}

TEST_F(StorageManager, InvalidateBuildsAtOnceWithoutAPoll) {
  HoldClock clock;
  ScopedClock scoped(&clock);
  Loop loop(rm);
  // Some turns of the loop: the first build, nothing else.
  auto idleFor = [&clock](long turns) {
    long start = clock.waits();
    return eventually([&] { return clock.waits() > start + turns; });
  };
  ASSERT_TRUE(idleFor(5));
  EXPECT_EQ(timelineUpTo(0), (std::vector<Mark>{{"build", 0}}));
  SASResourceManager::invalidateInventoryCache();
  ASSERT_TRUE(eventually([&] { return factory().timeline().size() == 2; }));
  ASSERT_TRUE(idleFor(5));
  EXPECT_EQ(timelineUpTo(0), (std::vector<Mark>{{"build", 0}, {"build", 0}}));
  EXPECT_EQ(log.count("Invalidating inventory cache."), 1);
  EXPECT_EQ(log.count("Inventory cache invalidated."), 1);
  // A timed-out wait polls (the first poll comes at the first one, S = 10 seconds on).
  clock.fire();
  ASSERT_TRUE(eventually([&] { return factory().timeline().size() == 3; }));
  EXPECT_EQ(factory().timeline()[2], (Mark{"poll", kT0 + 10}));
}

TEST_F(StorageManager, StopDuringABuildWaitsForTheBuildAndItsPush) {
  FakeClock clock(kT0);
  ScopedClock scoped(&clock);
  Gate gate;
  FakeController* c = add();
  c->onDiscover([&gate] { gate.wait(); });
  EXPECT_FALSE(rm.isInventoryReady(8));  // the first build will ask for a push
  std::thread loop([this] { rm.init(); });
  ASSERT_TRUE(gate.waitEntered());
  auto stopped = std::async(std::launch::async, [this] { rm.stopResourceManagerJob(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(factory().shutdowns.load(), 0);
  gate.open();
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  loop.join();
  EXPECT_EQ(factory().timeline().front().what, "build");
  EXPECT_EQ(factory().timeline().back().what, "shutdown");
  EXPECT_EQ(log.count(kPushLine), 1);
  EXPECT_TRUE(rm.isInventoryReady(0));
  // Shut down: the controller was disabled and removed, and its last reference dropped.
  EXPECT_EQ(destroyed->load(), 1);
  EXPECT_EQ(factory().listed(), 0u);
  EXPECT_EQ(log.count("Resource manager stopped."), 1);
  // A second stop returns at once.
  rm.stopResourceManagerJob();
}

TEST_F(StorageManager, StopBeforeTheLoopStartsIsHonouredAtItsFirstTurn) {
  FakeClock clock(kT0);
  ScopedClock scoped(&clock);
  auto stopped = std::async(std::launch::async, [this] { rm.stopResourceManagerJob(); });
  ASSERT_TRUE(eventually([&] { return log.logged("Signalled for stop."); }));
  rm.init();
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(factory().timeline(), (std::vector<Mark>{{"shutdown", kT0}}));
}

TEST_F(StorageManager, BuildWalksEveryControllerAndStopsAtTheFirstFailure) {
  const std::vector<std::string> all = {"discoverInventory", "discoverPhysicalDiskInventory",
                                        "discoverLogicalDiskInventory",
                                        "discoverStorageEnclosureInventory", "enableEvents"};
  const struct {
    FakeController::Answers answers;
    size_t calls;                         // how far the controller got
    size_t controllers, drives, volumes;  // what the build kept of it
  } cases[] = {
      {{0, 0, 0, 0, true}, 5, 1, 1, 1},  {{-1, 0, 0, 0, true}, 1, 0, 0, 0},
      {{0, -2, 0, 0, true}, 2, 1, 0, 0}, {{0, 0, -1, 0, true}, 3, 1, 1, 0},
      {{0, 0, 0, -1, true}, 4, 1, 1, 1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.calls);
    factory().deleteControllers(STORAGE_FAMILY_ALL);
    FakeController* c = add();
    c->script(t.answers);
    c->setDrives({qevDiskInfo()});
    c->setVolumes({qevLogicalDiskInfo()});
    FakeController* next = add();  // the next controller is asked all the same
    rm.cacheBuild();
    EXPECT_EQ(c->calls(), std::vector<std::string>(all.begin(), all.begin() + t.calls));
    EXPECT_EQ(next->calls(), all);
    std::vector<Json::Value> out;
    EXPECT_EQ(rm.getInventoryJsonObject2(1, out), 0);
    EXPECT_EQ(out.size(), t.controllers + 1);
    rm.getInventoryJsonObject2(2, out);
    EXPECT_EQ(out.size(), t.drives);
    rm.getInventoryJsonObject2(3, out);
    EXPECT_EQ(out.size(), t.volumes);
    // Every reference the build took is back.
    EXPECT_EQ(c->getReferenceCount(), 1);
    EXPECT_EQ(next->getReferenceCount(), 1);
  }
}

TEST_F(StorageManager, FailedDiscoveryReleasesWhatTheListHolds) {
  FakeController* c = add();
  factory().failDiscoveryWith(-5);
  rm.cacheBuild();
  EXPECT_TRUE(c->calls().empty());
  EXPECT_EQ(c->getReferenceCount(), 1);
  EXPECT_EQ(log.count("discoverControllers() completed with -5."), 1);
  EXPECT_TRUE(rm.isInventoryReady(0));  // the build still counts as done
  std::vector<Json::Value> out;
  EXPECT_EQ(rm.getInventoryJsonObject2(1, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(StorageManager, StatisticsLineWhenConfigured) {
  use(config(3600, R"(, "LogResourceManagerStatistics": "true")"));
  FakeClock clock(kT0);
  ScopedClock scoped(&clock);
  FakeController* c = add();
  qevStorageControllerInfo info;
  info.setModel("Model X");
  info.setSerialNumber("SN1");
  info.setDescription("PCI 0000:3b:00.0");
  c->setRecord(info);
  c->onDiscover([&clock] { clock.advance(std::chrono::milliseconds(1250)); });
  rm.cacheBuild();
  EXPECT_EQ(log.count("Time taken to gather complete inventory from [Model X, SN SN1] @ "
                      "[PCI 0000:3b:00.0]: [1.25] seconds"),
            1);
}

TEST_F(StorageManager, ReadinessAndPushRequests) {
  // Iterations 0 to 7 never ask for a push; 8 while not ready does, once.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(rm.isInventoryReady(i));
  rm.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 0);
  EXPECT_EQ(log.count("SAS RM cache status 0"), 8);

  SASResourceManager fresh;
  EXPECT_FALSE(fresh.isInventoryReady(8));
  fresh.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 1);
  EXPECT_TRUE(fresh.isInventoryReady(8));
  fresh.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 1);

  // A request from controller code waits for the next build, which pushes once.
  SASResourceManager::sendInventorytToRMCOnCacheBuild();
  EXPECT_EQ(log.count(kPushLine), 1);
  EXPECT_EQ(log.count("Signalled inventory push."), 1);
  rm.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 2);
  rm.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 2);

  // A request made inside a build is answered by that build.
  FakeController* c = add();
  c->onDiscover([] { SASResourceManager::sendInventorytToRMCOnCacheBuild(); });
  rm.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), 3);
}

// Controller and factory code reach the manager through the sink it hands every factory before
// using it, which the factory hands on to its controllers (also to those listed while it reported
// to another manager): a push and a rebuild asked that way are the manager's own requests.
TEST_F(StorageManager, ControllersReachTheManagerThroughTheSinkItHandsTheirFactory) {
  qevtest::FakeStorageManager other;
  factory().bindManager(&other);
  FakeController* c = add();
  EXPECT_EQ(&c->manager(), &other);
  rm.cacheBuild();
  IqevStorageManagerSink* manager = SASResourceManager::getInstance();
  EXPECT_EQ(&factory().manager(), manager);
  EXPECT_EQ(&c->manager(), manager);
  EXPECT_EQ(&add()->manager(), manager);
  EXPECT_FALSE(c->manager().stopping());

  const int pushes = log.count(kPushLine);
  c->manager().requestRebuild();
  c->manager().requestPush();
  EXPECT_EQ(log.count("Inventory cache invalidated."), 1);
  EXPECT_EQ(log.count("Signalled inventory push."), 1);
  rm.cacheBuild();
  EXPECT_EQ(log.count(kPushLine), pushes + 1);
  EXPECT_EQ(other.pushes() + other.rebuilds(), 0);
}

TEST_F(StorageManager, PollAsksTheFactoryThenEachController) {
  FakeClock clock(kT0);
  ScopedClock scoped(&clock);
  FakeController* a = add(STORAGE_FAMILY_INTEL_SATA_RAID);
  FakeController* b = add(STORAGE_FAMILY_ADAPTEC_SMARTRAID);
  rm.pollDevices();
  EXPECT_EQ(factory().timeline(), (std::vector<Mark>{{"poll", kT0}}));
  EXPECT_EQ(a->calls(), std::vector<std::string>{"poll"});
  EXPECT_EQ(b->calls(), std::vector<std::string>{"poll"});
  EXPECT_EQ(a->getReferenceCount(), 1);
  EXPECT_EQ(b->getReferenceCount(), 1);
  EXPECT_EQ(log.count("Polling devices."), 1);
}

TEST_F(StorageManager, IsRunningAsksEveryControllerAndWaitsForABuild) {
  EXPECT_TRUE(rm.isRunning());  // no controller
  FakeController* a = add();
  FakeController* b = add();
  EXPECT_TRUE(rm.isRunning());
  b->script({0, 0, 0, 0, false});
  EXPECT_FALSE(rm.isRunning());
  EXPECT_EQ(log.count("LSI Events are disabled.Hence Storage Controllers is" +
                      std::string(39, ' ') + "partially functional."),
            1);
  EXPECT_EQ(a->getReferenceCount(), 1);
  EXPECT_EQ(b->getReferenceCount(), 1);

  b->script({0, 0, 0, 0, true});
  Gate gate;
  a->onDiscover([&gate] { gate.wait(); });
  std::thread build([this] { rm.cacheBuild(); });
  ASSERT_TRUE(gate.waitEntered());
  auto running = std::async(std::launch::async, [this] { return rm.isRunning(); });
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  gate.open();
  EXPECT_TRUE(running.get());
  build.join();
}

TEST_F(StorageManager, ControllerModelSupportedByAnyRegisteredFactory) {
  factory().addSupportedModel(0x10E21000, 0);
  factory().addSupportedModel(0x005D1000, 0x93631000);
  const struct {
    uint32_t chipset, board;
    bool supported;
  } cases[] = {{0x10E21000, 0x40001000, true}, {0x10E21000, 0, true},
               {0x005D1000, 0x93631000, true}, {0x005D1000, 0x9A631000, false},
               {0x005D1000, 0, false},         {0x028F9005, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(SASResourceManager::isControllerModelSupported(c.chipset, c.board), c.supported)
        << std::hex << c.chipset << " " << c.board;
}

TEST_F(StorageManager, RegisteredForResourceIdTwo) {
  EXPECT_EQ(qevFactory().createInstance(2), SASResourceManager::getInstance());
  std::vector<Json::Value> out(1);
  EXPECT_EQ(rm.getInventoryJsonObject(out), 0);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
