// The Fibre Channel resource manager: the refresh loop through the fake clock, the cache build
// and its early ends, the port-state poll, the readers, readiness and the stop, against the
// stand-in vendor library.
#include "adapters/fc/FCResourceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/qevFactory.h"
#include "fc_fixture.h"
#include "foundation/qevVersion.h"
#include "support/sync.h"

namespace {

using qevtest::FcAdapter;

const FcAdapter kA{"vmhba2", "20:00:00:24:ff:7e:1a:00", {"ONLINE"}};
const FcAdapter kB{"vmhba3", "20:00:00:24:ff:7e:1a:01", {"LINK DOWN"}};

class FCManager : public qevtest::FcFixture {
 protected:
  // "B" for each build and "P" for each poll, in the order the log shows them.
  std::string passes() {
    std::string s;
    for (const std::string& l : log_.lines()) {
      if (l.find("Building FC Cache") != std::string::npos) s += 'B';
      if (l.find("Inside waitOnPortState") != std::string::npos) s += 'P';
    }
    return s;
  }
  // Runs the refresh loop on a thread until `until` holds, then stops it.
  void runLoopUntil(const std::function<bool()>& until) {
    std::thread t([this] { rm_.startInventory(); });
    qevtest::eventually(until, std::chrono::seconds(20));
    rm_.stopResourceManagerJob();
    t.join();
  }
};

// A clock whose waits end only when the loop is woken, so a loop stays in its first wait until
// something signals it.
class WokenOnlyClock : public qevtest::FakeClock {
 public:
  std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           const timespec&) override {
    waiting = true;
    cv.wait_for(lk, std::chrono::seconds(30));
    return std::cv_status::no_timeout;
  }
  std::atomic<bool> waiting{false};
};

TEST_F(FCManager, RegisteredForItsResourceId) {
  qevFactory f;
  EXPECT_EQ(f.createInstance(MODULE_FIBRE_CHANNEL_DEVICES), FCResourceManager::getInstance());
}

TEST_F(FCManager, LongIntervalBuildsEveryTwoIntervalsWithOnePollBetween) {
  writeHost({kA, kB});
  runLoopUntil([this] { return passes().size() >= 5; });
  EXPECT_EQ(passes().substr(0, 5), "BPBPB");
}

class FCManagerShortInterval : public FCManager {
  Json::Value config() override {
    Json::Value c(Json::objectValue);
    c["CacheRefreshInSeconds"]["FibreChannelDevices"] = "10";
    return c;
  }
};

TEST_F(FCManagerShortInterval, EveryTimeOutRebuildsAndNothingPolls) {
  writeHost({kA});
  runLoopUntil([this] { return passes().size() >= 4; });
  EXPECT_EQ(passes().find('P'), std::string::npos) << passes();
}

TEST_F(FCManager, StopBeforeTheFirstPassBuildsNothing) {
  rm_.stopResourceManagerJob();
  rm_.startInventory();
  EXPECT_EQ(passes(), "");
  EXPECT_TRUE(log_.logged("Signalled for stop."));
}

TEST_F(FCManager, StopDuringAWaitEndsTheLoopWithoutABuild) {
  writeHost({kA});
  WokenOnlyClock held;
  qevtest::ScopedClock scoped(&held);
  std::thread t([this] { rm_.startInventory(); });
  const bool waited =
      qevtest::eventually([&] { return held.waiting.load(); }, std::chrono::seconds(20));
  rm_.stopResourceManagerJob();
  t.join();
  ASSERT_TRUE(waited);
  // The first build, then the wait the stop ended; nothing runs after it.
  EXPECT_EQ(passes(), "B");
  EXPECT_TRUE(rm_.isInventoryReady(0));
}

TEST_F(FCManager, RecentBuildSkipsTheLoop) {
  writeHost({kA});
  rm_.cacheBuild();
  rm_.startInventory();  // less than 3 s after the build
  EXPECT_TRUE(log_.logged("Cache was recently refreshed. skipping the current refresh cycle"));
  EXPECT_EQ(passes(), "B");
}

TEST_F(FCManager, BuildListsOpenedAdaptersAndIsReady) {
  const std::string longName(128, 'x');  // does not fit the record: never opened
  writeHost({kA, FcAdapter{longName, "20:00:00:00:00:00:00:0f"}, kB});
  EXPECT_FALSE(rm_.isInventoryReady(0));
  rm_.cacheBuild();
  EXPECT_TRUE(rm_.isInventoryReady(0));
  std::vector<qevFCDeviceInfo> list = rm_.getFCInventory();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].adapterName, "vmhba2");
  EXPECT_EQ(list[0].adapterIndex, 0u);
  EXPECT_STREQ(list[1].adapterName, "vmhba3");
  EXPECT_EQ(list[1].adapterIndex, 2u);
  EXPECT_TRUE(log_.logged("openAdapter() for FcaEntry 1 Failed!"));
  EXPECT_EQ(inventory().size(), 2u);
  EXPECT_TRUE(rm_.isRunning());
}

TEST_F(FCManager, EarlyEndsOfABuild) {
  writeHost({kA});
  rm_.cacheBuild();
  ASSERT_EQ(inventory().size(), 1u);

  // No adapter: ready, the last entries stay, no push.
  writeHost({});
  FCResourceManager fresh;
  qev::testing::resetFCResourceManager(&fresh);
  fresh.isInventoryReady(8);
  fresh.cacheBuild();
  EXPECT_TRUE(fresh.isInventoryReady(0));
  EXPECT_TRUE(log_.logged("No FCA Entries Found! Cache build terminating!!!"));
  EXPECT_FALSE(log_.logged("FCRM requesting cache push"));
  EXPECT_TRUE(fresh.isRunning());  // no adapter: running at once
  rm_.cacheBuild();
  EXPECT_EQ(inventory().size(), 1u);

  // The library file unreadable: not ready, entries kept.
  qevtest::useHbaConf(log_.dir() + "/missing.conf");
  qev::testing::resetFCResourceManager(&fresh);
  fresh.cacheBuild();
  EXPECT_FALSE(fresh.isInventoryReady(0));
  EXPECT_TRUE(log_.logged("Could not load FC HBA vendor library"));
  rm_.cacheBuild();
  EXPECT_EQ(inventory().size(), 1u);
}

TEST_F(FCManager, ReadinessAtTheLastIterationRequestsOnePush) {
  writeHost({kA});
  EXPECT_FALSE(rm_.isInventoryReady(7));
  rm_.cacheBuild();
  EXPECT_FALSE(log_.logged("FCRM requesting cache push"));
  qev::testing::resetFCResourceManager(&rm_);
  EXPECT_FALSE(rm_.isInventoryReady(8));
  rm_.cacheBuild();
  rm_.cacheBuild();
  EXPECT_EQ(log_.count("FCRM requesting cache push"), 1);
  EXPECT_TRUE(log_.logged("Request to send inventory"));
}

TEST_F(FCManager, ReadersReplaceTheirListAndFallBackDuringABuild) {
  writeHost({kA});
  rm_.cacheBuild();
  std::vector<Json::Value> out(5, Json::Value("stale"));
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 0);
  EXPECT_EQ(out.size(), 1u);

  // During a build (here: while its port event is delivered) readers get the copy of before.
  writeHost({kA, kB});
  int during = -1;
  size_t seen = 0;
  rm_.cacheBuild();  // the entries of the first build are now the previous copy
  setPortStates({{"vmhba2", "LINK DOWN"}});
  FCResourceManager* rm = &rm_;
  // The event of the next build is sent while the build holds its lock: read at its first
  // fragment, on the sending thread.
  ipmi_.onSend([&] {
    if (during != -1) return;
    std::vector<Json::Value> o;
    during = rm->getInventoryJsonObject(o);
    seen = o.size();
  });
  rm_.cacheBuild();
  ipmi_.onSend(nullptr);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(seen, 2u);
}

TEST_F(FCManager, PollFindsAChangedPortAndTheLoopRebuilds) {
  writeHost({kA, kB});
  rm_.cacheBuild();
  EXPECT_FALSE(rm_.waitOnPortState(0));  // two adapters, two unchanged states
  setPortStates({{"vmhba3", "ONLINE"}});
  EXPECT_TRUE(rm_.waitOnPortState(0));
  setPortStates({});

  // Through the loop: the port goes down after the build has read it (while the build asks the
  // host for the card's ids); the poll an interval later sees it and builds at once.
  qev::testing::resetFCResourceManager(&rm_);
  setPortStates({});
  log_.clear();
  hostKnows("vmhba2", kA.nodeWWN, "0000:3b:00.0", "");
  bool down = false;
  qevtest::FakeCommandRunner::Answer goDown;
  goDown.sideEffect = [&](const std::string&) {
    if (!down) setPortStates({{"vmhba2", "LINK DOWN"}});
    down = true;
  };
  shell_.onPrefix("cat ", goDown);
  runLoopUntil([this] { return !events().empty(); });
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(passes().substr(0, 3), "BPB");
  EXPECT_EQ(events()[0]["ID"].asInt(), 386);
}

TEST_F(FCManager, StopDuringAPollEndsTheLoopAfterIt) {
  writeHost({kA});
  hostKnows("vmhba2", kA.nodeWWN, "0000:3b:00.0", "");
  // The sub-vendor query answers nothing, so every reading asks again: the poll's asks for the
  // stop while the poll runs.
  int asked = 0;
  qevtest::FakeCommandRunner::Answer stop;
  stop.sideEffect = [&](const std::string&) {
    if (++asked == 3) rm_.stopResourceManagerJob();  // the build asks twice
  };
  shell_.onPrefix("cat ", stop);
  std::thread t([this] { rm_.startInventory(); });
  t.join();  // returns by itself once the poll has ended
  EXPECT_EQ(passes(), "BP");
}

TEST_F(FCManager, NotRunningWhileAdaptersHaveNoEntries) {
  writeHost({kA});
  ASSERT_TRUE(rm_.loadLibrary());
  rm_.discoverInstances();  // adapters found, no build yet
  EXPECT_FALSE(rm_.isRunning());
  EXPECT_EQ(log_.count("retryCount = "), 3);
  EXPECT_TRUE(log_.logged("retryCount = 2"));
}

}  // namespace
