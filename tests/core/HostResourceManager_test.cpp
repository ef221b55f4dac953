/*
 * Exercises the host manager's inventory cache: a build asks esxtop for memory figures, adds the
 * host's names, addresses and settings, and leaves a copy that readers fetch without waiting.
 * Shell answers are scripted and the clock belongs to the fixture, so delays can be checked to the
 * second. The tests go from the memory parser to the built element, then to readiness, the refresh
 * loop, stopping and the boot logic that init runs. Many of them count log lines, so how often a
 * line is written is part of what they fix.
 */
#include "core/host/HostResourceManager.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/qevUtils.h"
#include "support/host_fixture.h"
#include "support/sync.h"

namespace {

using qevtest::HostFixture;

// esxtop's batch output: a header line ending in a comma, then the value line.
std::string csv(const std::vector<std::string>& header, const std::vector<std::string>& values) {
  // csv({"t", "a"}, {"\"x\"", "\"1\""}) gives the line "t","a", and below it "x","1". Header names
  // are quoted here, but values must bring their own quotes, which lets a row leave them out.
  std::string s;
  for (const auto& h : header) s += "\"" + h + "\",";
  s += "\n";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + values[i];
  return s + "\n";
}

class HostManagerTest : public HostFixture {};

// The result is {total, free} in whole GiB, each value being the MBytes figure of the matching
// column divided by 1024 and cut: 65536 gives 64 and 1023 gives 0. The header decides the column,
// so free may stand before total. A figure that cannot be found or read counts as 0, and the list
// still has two entries.
TEST_F(HostManagerTest, MemoryFiguresFromEsxtop) {
  const std::string total = "\\\\esx\\Memory\\Machine MBytes";
  const std::string freeMb = "\\\\esx\\Memory\\Free MBytes";
  const struct {
    const char* name;
    std::string output;
    std::vector<double> expected;
  } table[] = {
      // clang-format off
      {"columns 3 and 5",              csv({"(PDH-CSV 4.0)", "a", total, "b", freeMb},
                                           {"\"01/05/2026 09:03:07\"", "\"1\"", "\"65536\"", "\"2\"", "\"1023\""}), {64, 0}},
      {"truncated toward zero",        csv({"t", freeMb, total}, {"\"x\"", "\"2047\"", "\"1025\""}), {1, 1}},
      {"later header match wins",      csv({"t", total, total, freeMb}, {"\"x\"", "\"9999\"", "\"2048\"", "\"4096\""}), {2, 4}},
      {"unquoted values are not read", csv({"t", total, freeMb}, {"x", "65536", "\"3072\""}), {0, 3}},
      {"no counters",                  csv({"t", "a"}, {"\"x\"", "\"1\""}), {0, 0}},
      {"header without final comma",   "\"t\",\"" + total + "\"\n\"x\",\"65536\"\n", {0, 0}},
      {"header only",                  "\"t\",\"" + total + "\",", {0, 0}},
      {"empty output",                 "", {0, 0}},
      // clang-format on
  };
  for (const auto& row : table) {
    esxtopWrites(row.output);
    EXPECT_EQ(rm_.getTotalPhysicalMemory(), row.expected) << row.name;
    // The file goes away after each call, also when nothing useful could be parsed from it.
    EXPECT_NE(access(memFile().c_str(), F_OK), 0) << row.name << ": memory file removed";
  }
  // One command for each of the eight rows: figures are fetched anew on every call and not kept
  // from the last one.
  EXPECT_EQ(countCommands(esxtopCommand()), 8);
}

TEST_F(HostManagerTest, StaleMemoryFileIsNeverRead) {
  // These leftovers would parse as {64, 1}, so an empty result shows that they were not used. A
  // file that is not there gives an empty list, whereas an empty file gives {0, 0}.
  std::ofstream(memFile()) << csv({"t", "Machine MBytes", "\\Memory\\Free MBytes"},
                                  {"\"x\"", "\"65536\"", "\"1024\""});
  shell_.on(esxtopCommand(), {0, "", {}});  // succeeds but writes nothing
  EXPECT_TRUE(rm_.getTotalPhysicalMemory().empty());
  EXPECT_EQ(countLines("Unable to fetch physical memory information."), 1);
  EXPECT_TRUE(rm_.getTotalPhysicalMemory().empty());
  EXPECT_EQ(countLines("Unable to fetch physical memory information."), 2) << "logged every time";
}

TEST_F(HostManagerTest, FailingEsxtopLogsOncePerProcess) {
  std::string path = memFile();
  // The command leaves a partial file and then fails. The failing status must win over the file's
  // presence, and the file must still be removed.
  shell_.on(esxtopCommand(),
            {256, "", [path](const std::string&) { std::ofstream(path) << "partial"; }});
  EXPECT_TRUE(rm_.getTotalPhysicalMemory().empty());
  EXPECT_TRUE(rm_.getTotalPhysicalMemory().empty());
  // The second call fails as well but adds no line, unlike the missing file above, which is logged
  // each time.
  EXPECT_EQ(countLines("Error occurred in fetching physical memory information : "), 1);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// The push period is reported in a 32-bit member: a larger one saturates instead of wrapping.
TEST_F(HostManagerTest, CollectionFrequencySaturates) {
  // The third value is 2^32 + 15, which would wrap to a believable 15 in 32 bits. The second is
  // one above the largest int and would wrap to a negative number.
  const struct {
    const char* minutes;
    int expected;
  } table[] = {{"2147483647", 2147483647},
               {"2147483648", 2147483647},
               {"4294967311", 2147483647},
               {"9223372036854775807", 2147483647}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.minutes);
    writeConfig(std::string(R"({"LoggingLevel": "Info", "PushInventoryFrequencyInMinutes": ")") +
                row.minutes + "\"}");
    rm_.cacheBuild();
    std::vector<Json::Value> out;
    ASSERT_EQ(rm_.getInventoryJsonObject(out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["CollectionInfo"]["CollectionFrequencyMin"].asInt(), row.expected);
  }
}

TEST_F(HostManagerTest, HostElement) {
  // The addresses are in no sorted order, so the checks below also show that the order given is
  // kept.
  host_.setAddresses({"10.1.1.5", "192.168.0.7", "172.16.0.1"});
  esxtopWrites(
      csv({"t", "Machine MBytes", "\\Memory\\Free MBytes"}, {"\"x\"", "\"131072\"", "\"48128\""}));
  rm_.cacheBuild();
  std::vector<Json::Value> out;
  ASSERT_EQ(rm_.getInventoryJsonObject(out), 0);
  ASSERT_EQ(out.size(), 1u);
  const Json::Value& e = out[0];
  // JsonCpp returns member names sorted, so this compares the set of members and not the order in
  // which they were added.
  EXPECT_EQ(e.getMemberNames(), (std::vector<std::string>{"CollectionInfo", "HostOSInfo"}));
  const Json::Value& c = e["CollectionInfo"];
  EXPECT_EQ(c["CollectionType"], "RemoteSupport");
  // asInt would also convert a double, so the stored type is checked on its own.
  EXPECT_TRUE(c["CollectionFrequencyMin"].isInt());
  EXPECT_EQ(c["CollectionFrequencyMin"].asInt(), 15);
  // This needs the same time at the build and at the check; nothing in between advances the clock.
  EXPECT_EQ(c["LastCollection"].asString(), qevUtils::getDateTime());
  const Json::Value& os = e["HostOSInfo"];
  EXPECT_EQ(
      os.getMemberNames(),
      (std::vector<std::string>{"HostName", "IPv4Addresses", "OSDescription", "OSMemorySummary",
                                "OSName", "OSSoftwareSummary", "OSType", "OSVersion"}));
  EXPECT_EQ(os["HostName"].asString(), qevUtils::readHostName());
  EXPECT_EQ(os["OSVersion"].asString(), qevUtils::readHostOSVersion());
  EXPECT_EQ(os["OSType"], 104);
  EXPECT_EQ(os["OSSoftwareSummary"]["QevSwVersion"], "3.2.3.1");
  ASSERT_EQ(os["IPv4Addresses"].size(), 3u);
  EXPECT_EQ(os["IPv4Addresses"][0]["Address"], "10.1.1.5");
  EXPECT_EQ(os["IPv4Addresses"][1]["Address"], "192.168.0.7");
  EXPECT_EQ(os["IPv4Addresses"][2]["Address"], "172.16.0.1");
  Json::StreamWriterBuilder w;
  // Without indentation the writer puts everything on one line, so the text can be compared whole.
  // The figures must be stored as doubles to print as 47.0 (48128 / 1024) and 128.0.
  w["indentation"] = "";
  EXPECT_EQ(Json::writeString(w, os["OSMemorySummary"]),
            R"({"TotalFreeSystemMemoryGiB":47.0,"TotalSystemMemoryGiB":128.0})");

  // The next build replaces both members as a whole: a host without addresses or memory figures.
  host_.setAddresses({});
  shell_.on(esxtopCommand(), {256, "", {}});
  clock_.advance(std::chrono::seconds(60));
  rm_.cacheBuild();
  // Refilling out ends the life of the element that e, c and os refer to, so the checks below
  // start again from out[0].
  ASSERT_EQ(rm_.getInventoryJsonObject(out), 0);
  ASSERT_EQ(out.size(), 1u);
  // With no address to report, loopback takes the place of an empty list; missing memory figures
  // likewise become 0.0.
  EXPECT_EQ(Json::writeString(w, out[0]["HostOSInfo"]["IPv4Addresses"]),
            R"([{"Address":"127.0.0.1"}])");
  EXPECT_EQ(Json::writeString(w, out[0]["HostOSInfo"]["OSMemorySummary"]),
            R"({"TotalFreeSystemMemoryGiB":0.0,"TotalSystemMemoryGiB":0.0})");
}

TEST_F(HostManagerTest, ReadersGetCurrentOrPreviousCopyAndNeverWait) {
  std::vector<Json::Value> out = {Json::Value("stale")};
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 0);
  EXPECT_TRUE(out.empty()) << "the caller's list is replaced";

  // During the first build: the previous copy, which is empty.
  std::vector<int> results;
  std::vector<size_t> sizes;
  // The read happens while the build is inside its esxtop call, and from another thread. If the
  // build held a lock that readers need, join would never return and the test would hang. Joining
  // also makes the plain vectors safe to fill without a mutex.
  auto readDuringBuild = [&](const std::string&) {
    std::thread reader([&] {
      std::vector<Json::Value> o = {Json::Value(1), Json::Value(2)};
      results.push_back(rm_.getInventoryJsonObject(o));
      sizes.push_back(o.size());
      // This list is empty during the second build too, although getInventoryJsonObject then still
      // returns one element. The list under construction and the copy served to readers are
      // therefore separate.
      EXPECT_TRUE(rm_.getHostInventory().empty());
    });
    reader.join();
  };
  shell_.on(esxtopCommand(), {256, "", readDuringBuild});
  rm_.cacheBuild();
  rm_.cacheBuild();
  // A return of 1 means that a build was running and the previous copy was served; outside a build
  // the return is 0.
  ASSERT_EQ(results, (std::vector<int>{1, 1}));
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 1})) << "second build serves the first one's copy";
  EXPECT_EQ(rm_.getInventoryJsonObject(out), 0);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(rm_.getHostInventory().size(), 1u);
}

TEST_F(HostManagerTest, PushRequestOnlyAfterTheLastIterationFoundItNotReady) {
  const char* kPush = "hostRM Requesting cache push";
  // A not-ready answer at 7 leaves no request behind, while the same answer at 8 makes the next
  // build ask for a push.
  EXPECT_FALSE(rm_.isInventoryReady(7));
  rm_.cacheBuild();
  EXPECT_EQ(countLines(kPush), 0);

  qev::testing::resetHostResourceManager(&rm_);
  EXPECT_FALSE(rm_.isInventoryReady(8));
  rm_.cacheBuild();
  EXPECT_EQ(countLines(kPush), 1);
  EXPECT_TRUE(rm_.isInventoryReady(8));
  clock_.advance(std::chrono::seconds(60));
  rm_.cacheBuild();
  EXPECT_EQ(countLines(kPush), 1) << "one request per not-ready answer";
  // The log runs on over the reset, so the two not-ready answers of both halves are counted
  // together.
  EXPECT_EQ(countLines("Host cache ready 0"), 2);
  EXPECT_EQ(countLines("Host cache ready 1"), 1);
}

TEST_F(HostManagerTest, IsRunningRetriesThreeTimesBeforeTheFirstBuild) {
  time_t start = clock_.now();
  EXPECT_FALSE(rm_.isRunning());
  // Nine seconds pass over the three tries, with retryCount going from 0 to 2. Once a build is
  // there the answer comes without any wait.
  EXPECT_EQ(clock_.now() - start, 9);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(countLines("_cacheBuildInProgress = 0,HostInventory.size() =0,retryCount =" +
                         std::to_string(i)),
              1);
  rm_.cacheBuild();
  start = clock_.now();
  EXPECT_TRUE(rm_.isRunning());
  EXPECT_EQ(clock_.now(), start);
}

TEST_F(HostManagerTest, LoopBuildsAtOnceThenEverySixtySeconds) {
  std::vector<time_t> buildTimes;
  // The loop's thread fills buildTimes, so the mutex guards it, while the test polls the atomic
  // counter and needs no lock for that.
  std::mutex m;
  std::atomic<int> builds{0};
  shell_.on(esxtopCommand(), {256, "", [&](const std::string&) {
                                std::lock_guard<std::mutex> g(m);
                                buildTimes.push_back(clock_.now());
                                ++builds;
                              }});
  time_t start = clock_.now();
  std::thread loop([&] { rm_.startInventory(); });
  qevtest::eventually([&] { return builds.load() >= 3; });
  rm_.stopResourceManagerJob();
  // The callback holds references to the locals above, so the loop has to end before they go. It
  // may have built more than three times by then, which is why the size is checked with at least.
  loop.join();
  std::lock_guard<std::mutex> g(m);
  ASSERT_GE(buildTimes.size(), 3u) << "the loop stalled";
  EXPECT_EQ(buildTimes[0], start) << "the first pass does not wait";
  EXPECT_EQ(buildTimes[1] - buildTimes[0], 60);
  EXPECT_EQ(buildTimes[2] - buildTimes[1], 60);
  EXPECT_EQ(countLines("Signalled for stop."), 1);
}

TEST_F(HostManagerTest, LoopEnteredRightAfterABuildSkips) {
  rm_.cacheBuild();
  clock_.advance(std::chrono::seconds(2));
  // The call runs on the test's own thread, so a loop that kept going would hang here. The single
  // esxtop command counted below belongs to cacheBuild.
  rm_.startInventory();  // returns at once: no stop was requested
  EXPECT_EQ(countLines("cache was recently refreshed. skipping the current refresh cycle"), 1);
  EXPECT_EQ(countCommands(esxtopCommand()), 1);
}

TEST_F(HostManagerTest, InitAfterABuildDoesNothing) {
  rm_.cacheBuild();
  time_t start = clock_.now();
  rm_.init();
  EXPECT_EQ(countLines("QEV thread for host already active. Cannot spawn another one."), 1);
  EXPECT_EQ(clock_.now(), start) << "no boot delay";
}

TEST_F(HostManagerTest, StopDuringBootDelayLetsTheBootLogicFinishWithoutABuild) {
  std::ofstream(stateFile()) << "current_start 1700000000\nlast_start 1600000000\nlast_stop 0\n";
  qevUtils::setSystemCurrentBootTime(1699999000);
  // The stop is requested before init, so it is already pending when the boot delay begins. The
  // boot at 1699999000 lies after last_start with no stop recorded, hence 360 and 356, and the
  // state file is still updated.
  rm_.stopResourceManagerJob();
  rm_.init();
  std::vector<int> ids;
  for (const auto& e : events()) ids.push_back(e["ID"].asInt());
  EXPECT_EQ(ids, (std::vector<int>{360, 356}));
  EXPECT_EQ(countCommands(esxtopCommand()), 0);
  std::ifstream in(stateFile());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "current_start 1700000000\nlast_start 1700000000\nlast_stop 0\n");
}

TEST_F(HostManagerTest, HostTestEventFromATemporaryInstance) {
  qev::testing::markInventorySent();
  {
    HostResourceManager temporary;
    temporary.generateTestEvent(434);
  }
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["ID"], 434);
  EXPECT_EQ(ev[0]["Source"], "QEV-CLI");
  EXPECT_FALSE(ev[0].isMember("PhysicalLocation"));
  EXPECT_FALSE(ev[0].isMember("VariableData"));
  qev::testing::resetAggregator();
}

TEST_F(HostManagerTest, InterfaceAddressesLeaveOutLoopback) {
  host_.setAddresses({"10.0.0.9", "10.0.0.10"});
  EXPECT_EQ(rm_.getIPAddress(), (std::vector<std::string>{"10.0.0.9", "10.0.0.10"}));
}

}  // namespace
