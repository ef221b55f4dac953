// The Ethernet manager's refresh loop (through the fake clock), cache build, inventory read,
// readiness and running test.
#include "adapters/nic/NICResourceManager.h"

#include <thread>

#include "nic_fixture.h"

namespace {

using qevtest::NicFixture;

// Scripts the fake shell so that each listing and poll leaves a timestamped entry, then runs the
// manager's loop on its own thread. The loop thread writes seen_ while the test may read it, so
// every access goes through m_.
class NicManagerTest : public NicFixture {
 protected:
  // Every listing and poll is recorded with the fake time at which it ran; a stop is requested
  // at the listing number stopAtListing (1 = the first build) or at the first poll.
  void script(const std::string& listingText, const std::string& pollText, int stopAtListing,
              bool stopAtPoll = false) {
    std::string list = listFile();
    shell_.on(listCommand(), {0, "", [=](const std::string&) {
                                std::ofstream(list, std::ios::app) << listingText;
                                note("build");
                                // note() has already counted this listing, so the count is at
                                // least 1 here and a stopAtListing of 0 never asks for a stop.
                                if (count("build") == stopAtListing) rm_.stopResourceManagerJob();
                              }});
    shell_.on(pollCommand(), {0, "", [=](const std::string&) {
                                std::ofstream(list, std::ios::app) << pollText;
                                note("poll");
                                if (stopAtPoll) rm_.stopResourceManagerJob();
                              }});
  }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    seen_.emplace_back(what, clock_.now() - kStart);
  }
  int count(const std::string& what) {
    // The mutex is not recursive: note(), count() and seen() each take it themselves and must not
    // be called with it held.
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& s : seen_) n += s.first == what;
    return n;
  }
  std::vector<std::pair<std::string, time_t>> seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  void interval(const char* seconds) {
    Json::Value v;
    v["CacheRefreshInSeconds"]["EthernetDevices"] = seconds;
    log_.configure(qevtest::TestLog::debugConfig(v));
  }
  // The join returns only once init() has left its loop, so the scripted commands must request a
  // stop at some point or the test hangs.
  void runLoop(NICResourceManager& rm) {
    std::thread t([&rm] { rm.init(); });
    t.join();
  }

  static constexpr time_t kStart = 1700000000;
  std::mutex m_;
  std::vector<std::pair<std::string, time_t>> seen_;
  // Matches the two columns the poll command's awk keeps, name and link status, under two header
  // lines as in the full listing.
  const std::string head_ = "Name Status\n------ ------\n";
};

using Seen = std::vector<std::pair<std::string, time_t>>;

TEST_F(NicManagerTest, TimerPollsTenSecondsAfterABuildAndRebuildsAtTheInterval) {
  interval("35");
  script(listingOf({row("vmnic0", "Up")}), head_ + "vmnic0 Up\n", 2);
  runLoop(rm_);
  // With a 35 s interval the rebuild lands at 40, the first multiple of 10 past 35, and no second
  // poll is recorded at 20 or 30.
  EXPECT_EQ(seen(), (Seen{{"build", 0}, {"poll", 10}, {"build", 40}}));
  EXPECT_EQ(log_.count("Polling for interface link state change."), 1);
  EXPECT_EQ(log_.count("Refreshing Ethernet cache"), 2);
}

TEST_F(NicManagerTest, LinkChangeRebuildsAtOnce) {
  script(listingOf({row("vmnic0", "Up")}), head_ + "vmnic0 Down\n", 2);
  runLoop(rm_);
  // The build read Up and the poll reads Down, so the second build runs in the same fake second,
  // long before a timed refresh; that build then requests the stop.
  EXPECT_EQ(seen(), (Seen{{"build", 0}, {"poll", 10}, {"build", 10}}));
}

// A build that ends a second before the loop waits again.
class LateManager : public NICResourceManager {
 public:
  explicit LateManager(qevtest::FakeClock& c) : clock_(c) {}
  void cacheBuild() override {
    NICResourceManager::cacheBuild();
    // Moves the clock after the real build, so the loop's first wait starts at second 1 instead of
    // 0.
    clock_.advance(std::chrono::seconds(1));
  }

 private:
  qevtest::FakeClock& clock_;
};

TEST_F(NicManagerTest, NoPollWhenTheFirstWaitStartsLate) {
  interval("30");
  LateManager late(clock_);
  // The poll text says Down on purpose: had a poll run, the link change would have forced a build
  // before the interval was over.
  script(listingOf({row("vmnic0", "Up")}), head_ + "vmnic0 Down\n", 0);
  // Stop at the second build of this manager (script() stops rm_, which shares the loop state).
  shell_.on(listCommand(), {0, "", [this](const std::string&) {
                              std::ofstream(listFile(), std::ios::app)
                                  << listingOf({row("vmnic0", "Up")});
                              note("build");
                              if (count("build") == 2) rm_.stopResourceManagerJob();
                            }});
  runLoop(late);
  // 31 is the 1 s added after the first build plus the 30 s interval, with no poll entry in
  // between.
  EXPECT_EQ(seen(), (Seen{{"build", 0}, {"build", 31}}));
}

TEST_F(NicManagerTest, StopBeforeTheFirstPassAndDuringAPoll) {
  script(listingOf({row("vmnic0", "Up")}), head_ + "vmnic0 Up\n", 0, true);
  rm_.stopResourceManagerJob();
  runLoop(rm_);
  EXPECT_TRUE(seen().empty()) << "no build after an early stop";

  // Clears the stop request, which would otherwise end the second run before its first build as
  // well.
  qev::testing::resetNICResourceManager(&rm_);
  runLoop(rm_);  // returns after the poll that asked for the stop
  // The build is still at 0 because the run that was stopped early used no fake time.
  EXPECT_EQ(seen(), (Seen{{"build", 0}, {"poll", 10}}));
  EXPECT_EQ(log_.count("Signalled for stop."), 2);
}

TEST_F(NicManagerTest, InitAndRecentRefresh) {
  script(listingOf({row("vmnic0", "Up")}), "", 0);
  rm_.cacheBuild();
  rm_.startInventory();
  EXPECT_EQ(log_.count("cache was recently refreshed. skipping the current refresh cycle"), 1);
  rm_.init();  // adapters exist already: returns at once
  // Neither startInventory() nor init() listed the interfaces again; the one build is the direct
  // call above.
  EXPECT_EQ(count("build"), 1);
  EXPECT_EQ(log_.count("Initializing NICRM"), 1);
}

TEST_F(NicManagerTest, ReadinessRequestsOnePushAtTheLastIteration) {
  script(listingOf({row("vmnic0", "Up")}), "", 0);
  EXPECT_FALSE(rm_.isInventoryReady(7));
  rm_.cacheBuild();
  // The failed query with 7 left no push request behind, so this build asks for none.
  EXPECT_EQ(log_.count("NICRM requesting cache push"), 0);
  EXPECT_TRUE(rm_.isInventoryReady(8));

  qev::testing::resetNICResourceManager(&rm_);
  EXPECT_FALSE(rm_.isInventoryReady(8));
  EXPECT_TRUE(log_.logged("NIC resource status 0"));
  clock_.advance(std::chrono::seconds(5));
  rm_.cacheBuild();
  rm_.cacheBuild();
  // The query with 8 before any build leaves one request; the first build uses it up and the
  // second finds none.
  EXPECT_EQ(log_.count("NICRM requesting cache push"), 1);
  EXPECT_TRUE(rm_.isInventoryReady(8));
}

TEST_F(NicManagerTest, InventoryReadGivesThePreviousCopyDuringABuild) {
  script(listingOf({row("vmnic0", "Up")}), "", 0);
  rm_.cacheBuild();
  // Five filler entries make it visible whether the read replaces the caller's vector or appends
  // to it.
  std::vector<Json::Value> during(5, Json::Value("x"));
  int duringResult = -1;
  shell_.on(listCommand(), {0, "", [&](const std::string&) {
                              std::ofstream(listFile(), std::ios::app)
                                  << listingOf({row("vmnic0", "Up"), row("vmnic1", "Up")});
                              // Reads from inside the listing command, while the outer
                              // cacheBuild() is still unfinished, so the answer is 1 and the
                              // one-adapter copy.
                              duringResult = rm_.getInventoryJsonObject(during);
                            }});
  rm_.cacheBuild();
  EXPECT_EQ(duringResult, 1);
  ASSERT_EQ(during.size(), 1u) << "replaced, not extended";
  EXPECT_EQ(during[0]["Oem"]["DeviceName"].asString(), "vmnic0");
  std::vector<Json::Value> after;
  EXPECT_EQ(rm_.getInventoryJsonObject(after), 0);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(log_.logged("Cache build is in progress. Returning previous copy of inventory."));
}

TEST_F(NicManagerTest, RunningTestWithoutInterfacesAnswersFalseAfterThreeTries) {
  const time_t before = clock_.now();
  EXPECT_FALSE(rm_.isRunning());
  // 3 x 5 s = 15 s, so the wait also follows the last failed try.
  EXPECT_EQ(clock_.now() - before, 15) << "three tries, 5 s apart";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log_.count("_cacheBuildInProgress = 0,NICInventory.size() =0, retryCount = " +
                         std::to_string(i)),
              1);
  }
  script(listingOf({row("vmnic0", "Up")}), "", 0);
  rm_.cacheBuild();
  EXPECT_TRUE(rm_.isRunning());
}

TEST_F(NicManagerTest, LinkDownAndUpAcrossBuildsRaises680Once) {
  auto build = [&](const std::string& link) {
    details("vmnic0", detailText("3.60", link == "Up" ? "Twisted Pair" : ""));
    listing(listingOf({row("vmnic0", link)}));
    rm_.cacheBuild();
  };
  build("Down");  // the first build compares nothing
  build("Up");
  build("Up");
  build("Down");
  build("Up");
  auto ev = events();
  // Down, Up, Up, Down, Up holds two changes from Down to Up, hence two events; the repeated Up
  // and the drop to Down add none.
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) EXPECT_EQ(e["ID"].asInt(), 680);
  // An empty listing keeps the last adapters' entries and compares nothing.
  listing(listingOf({}));
  rm_.cacheBuild();
  std::vector<Json::Value> entries;
  rm_.getInventoryJsonObject(entries);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(NicManagerTest, LinkBackToOkAcrossAFailedListingRaises680) {
  // The build between the two readings lists nothing (the listing fails, or finds no row); the
  // reading after it is still compared with the last adapters seen.
  for (int failed : {1, 0}) {
    // Both passes share one fixture, so manager state and received records are cleared to let each
    // pass count its events from zero.
    qev::testing::resetNICResourceManager(&rm_);
    ipmi_.clearRecords();
    details("vmnic0", detailText("3.60", ""));
    listing(listingOf({row("vmnic0", "Down")}));
    rm_.cacheBuild();
    rm_.cacheBuild();
    // The first pass gives no output and exit status 1; the second gives the two header lines with
    // status 0.
    listing(failed ? "" : listingOf({}), failed);
    rm_.cacheBuild();
    // The adapter seen as Down must survive the empty build, since the Up reading below needs it
    // for its comparison.
    EXPECT_EQ(qev::testing::nicAdapters(true).size(), 1u) << "failed listing " << failed;
    details("vmnic0", detailText("3.60", "Twisted Pair"));
    listing(listingOf({row("vmnic0", "Up")}));
    rm_.cacheBuild();
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u) << "failed listing " << failed;
    EXPECT_EQ(ev[0]["ID"].asInt(), 680);
  }
}

}  // namespace
