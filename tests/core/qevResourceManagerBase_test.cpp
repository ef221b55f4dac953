// The life the resource managers share, through a manager of its own that builds a copy of n
// entries: the readers' rule, the push after the last readiness iteration, the running check and
// the loop's stop.
#include "core/qevResourceManagerBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/qevJsonAggregator.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "support/fakes.h"
#include "support/sync.h"
#include "support/test_log.h"

namespace {

constexpr qevResourceManagerBase::Policy kPolicy = [] {
  qevResourceManagerBase::Policy p;
  p.tag = "TINY_RM";
  p.readyLine = "Tiny cache ready";
  p.pushLine = "Tiny requesting cache push";
  p.runningTries = 3;
  p.runningRetrySeconds = 5;
  p.runningWarning = [](int inProgress, size_t entries, int retry) {
    QEV_LOG_WARNING("TINY_RM", "buildInProgress = %d, entries = %zu, try = %d", inProgress, entries,
                    retry);
  };
  p.recentRefreshSeconds = 3;
  p.refreshAttemptLine = "Tiny attempts a refresh";
  p.recentRefreshLine = "Tiny was refreshed recently";
  return p;
}();

class TinyManager : public qevResourceManagerBase {
 public:
  static Shared shared;
  TinyManager() : qevResourceManagerBase(shared, kPolicy) {}

  // A completed build of n entries; inside runs while the build holds the cache lock.
  void build(int n, const std::function<void()>& inside = {}) {
    {
      Build b(shared);
      backupInventory();
      currentCopy.assign(static_cast<size_t>(n), Json::Value(n));
      if (inside) inside();
      b.finish();
    }
    markReady();
    pushIfRequested();
  }
  // A build that gives up before it finishes.
  void abandonedBuild() { Build b(shared); }
  void loop(const std::function<void(std::unique_lock<std::mutex>&)>& wait,
            const std::function<void()>& work) {
    runLoop(wait, work);
  }
  void reset() { resetInstance(); }
  bool guard() { return recentlyRefreshed(); }
  bool withoutEntries = false;

  void cacheBuild() override { build(1); }
  void init() override {}
  void startInventory() override {}

 protected:
  bool runningWithoutEntries() override { return withoutEntries; }
};
qevResourceManagerBase::Shared TinyManager::shared;

using qevtest::Gate;

class ResourceManagerBase : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.configure(qevtest::TestLog::debugConfig());
    log_.capture();
    TinyManager::shared.reset();
    rm_.reset();
    qev::testing::resetAggregator();
    qev::testing::markInventorySent();
  }
  void TearDown() override {
    qev::testing::resetAggregator();
    TinyManager::shared.reset();
  }
  // What a reader answers, asked on this thread while another one is inside `hold`.
  std::pair<int, size_t> readDuring(const std::function<void(const std::function<void()>&)>& hold) {
    Gate inside, done;
    std::thread holder([&] {
      hold([&] {
        inside.open();
        done.wait();
      });
    });
    inside.wait();
    std::vector<Json::Value> out;
    const int r = rm_.getInventoryJsonObject(out);
    done.open();
    holder.join();
    return {r, out.size()};
  }

  qevtest::TestLog log_{"qev-rm-base"};
  qevtest::FakeClock clock_;
  qevtest::ScopedClock scopedClock_{&clock_};
  TinyManager rm_;
};

TEST_F(ResourceManagerBase, ReadersGetTheCurrentCopyOrThePreviousOneWithoutWaiting) {
  std::vector<Json::Value> out;
  rm_.build(2);
  rm_.build(3);  // the previous copy now holds the two entries
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 0);
  EXPECT_EQ(out.size(), 3u);

  // A build running on another thread, the cache lock taken by another thread without a build,
  // a build flag seen before the lock: the previous copy, at once.
  EXPECT_EQ(readDuring([&](const std::function<void()>& inside) { rm_.build(4, inside); }),
            std::make_pair(1, size_t{3}));
  EXPECT_EQ(readDuring([&](const std::function<void()>& inside) {
              std::lock_guard<std::mutex> g(TinyManager::shared.mlock);
              inside();
            }),
            std::make_pair(1, size_t{3}));
  TinyManager::shared.buildInProgress = true;
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 1);
  TinyManager::shared.buildInProgress = false;
  EXPECT_EQ(log_.count("Cache build is in progress. Returning previous copy of inventory."), 3);

  // A build that gave up clears its flag and its lock: the current copy again, no end time.
  rm_.abandonedBuild();
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 0);
  EXPECT_EQ(out.size(), 4u);
}

TEST_F(ResourceManagerBase, PushRequestedByTheLastIterationIsSentOnceAfterTheNextBuild) {
  const char kPush[] = "Tiny requesting cache push";
  const char kSent[] = "Request to send inventory";
  EXPECT_FALSE(rm_.isInventoryReady(7));  // not the last iteration: nothing requested
  rm_.build(1);
  EXPECT_EQ(log_.count(kPush), 0);

  rm_.reset();
  EXPECT_FALSE(rm_.isInventoryReady(8));
  EXPECT_EQ(log_.count(kPush), 0) << "sent only after a completed build";
  rm_.abandonedBuild();
  EXPECT_EQ(log_.count(kPush), 0);
  rm_.build(1);
  EXPECT_EQ(log_.count(kPush), 1);
  EXPECT_EQ(log_.count(kSent), 1);
  rm_.build(1);
  EXPECT_EQ(log_.count(kPush), 1) << "one push per request";

  EXPECT_TRUE(rm_.isInventoryReady(8));  // ready at the last iteration: nothing requested
  rm_.build(1);
  EXPECT_EQ(log_.count(kPush), 1);
  EXPECT_EQ(log_.count(kSent), 1);
  EXPECT_EQ(log_.count("Tiny cache ready 0"), 2);
  EXPECT_EQ(log_.count("Tiny cache ready 1"), 1);
}

TEST_F(ResourceManagerBase, RunningCheckTriesUntilACompletedBuildHasEntries) {
  const struct {
    const char* name;
    int entries;  // -1: no build yet
    bool withoutEntries;
    bool running;
  } cases[] = {
      {"before the first build", -1, false, false},
      {"a build that found nothing", 0, false, false},
      {"a build with entries", 2, false, true},
      {"entries not required", -1, true, true},
  };
  for (const auto& c : cases) {
    TinyManager::shared.reset();
    rm_.reset();
    log_.clear();
    rm_.withoutEntries = c.withoutEntries;
    if (c.entries >= 0) rm_.build(c.entries);
    EXPECT_EQ(rm_.isRunning(), c.running) << c.name;
    // One warning per failed try, numbered from 0; none once a try succeeds.
    const int size = c.entries > 0 ? c.entries : 0;
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(log_.count("buildInProgress = 0, entries = " + std::to_string(size) +
                           ", try = " + std::to_string(t)),
                c.running ? 0 : 1)
          << c.name << ", try " << t;
    EXPECT_EQ(log_.count("try = 3"), 0) << c.name;
  }
}

// A start less than recentRefreshSeconds (3) after the end of the last build is skipped; once a
// build has completed, every start first writes the attempt line.
TEST_F(ResourceManagerBase, AStartSoonAfterABuildIsSkipped) {
  const struct {
    const char* name;
    int secondsSinceBuild;  // -1: no build yet
    bool skipped;
    int attemptLines;
  } cases[] = {
      {"before the first build", -1, false, 0},
      {"at the end of a build", 0, true, 1},
      {"2 s after", 2, true, 1},
      {"3 s after", 3, false, 1},
  };
  for (const auto& c : cases) {
    TinyManager::shared.reset();
    log_.clear();
    if (c.secondsSinceBuild >= 0) {
      rm_.build(1);
      clock_.advance(std::chrono::seconds(c.secondsSinceBuild));
    }
    EXPECT_EQ(rm_.guard(), c.skipped) << c.name;
    EXPECT_EQ(log_.count("Tiny attempts a refresh"), c.attemptLines) << c.name;
    EXPECT_EQ(log_.count("Tiny was refreshed recently"), c.skipped ? 1 : 0) << c.name;
  }
}

// The loop's wait is the manager's own, through the clock seam; when a refresh falls due together
// with the stop, the stop wins and no further build runs.
TEST_F(ResourceManagerBase, StopEndsTheLoopWithoutAnotherBuild) {
  int builds = 0, waits = 0;
  Gate waiting;
  auto work = [&] {
    if (!TinyManager::shared.refreshCache.load()) return;
    TinyManager::shared.refreshCache = false;
    rm_.build(1);
    ++builds;
  };
  auto wait = [&](std::unique_lock<std::mutex>& lk) {
    if (++waits == 1) waiting.open();
    while (!TinyManager::shared.loop.stopRequestedLocked()) {
      const timespec deadline = qev::addSeconds(qev::clock().realtime(), 300);
      qev::clock().waitUntil(TinyManager::shared.loop.cond(), lk, deadline);
    }
    TinyManager::shared.refreshCache = true;
  };
  std::thread loop([&] { rm_.loop(wait, work); });
  waiting.wait();  // the first build is done (a refresh is due at load) and the loop waits
  rm_.stopResourceManagerJob();
  loop.join();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(log_.count("Resource manager stop called."), 1);
  EXPECT_EQ(log_.count("Signalled for stop."), 1);

  // A stop requested before the loop starts: not even the build due at load runs.
  TinyManager::shared.reset();
  rm_.stopResourceManagerJob();
  builds = waits = 0;
  rm_.loop(wait, work);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(waits, 0);
}

}  // namespace
