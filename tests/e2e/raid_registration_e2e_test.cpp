// The RAID event registration while the daemon runs on the sample host: a controller added makes
// the daemon renew its registration (at the build that gives it a controller object), and the RAID
// library stand-in (its "delays", "failures" and "replayEvents", sim/hosts/README.md) makes the
// renewal slow, makes a sequence-number query fail or replays events from the registration's start.
// Battery events of the sample's controllers (code 0x8e, record 1179 every time) show each event
// that was handled, and how often.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::firstPushDone;
using qeve2e::Record;
using qeve2e::runCommand;
using std::chrono::seconds;

// A request to the run's RAID library stand-in; its reply line, empty when it could not be asked.
std::string storelib(DaemonRun& r, const std::string& line) {
  std::string out;
  runCommand(std::string(QEV_E2E_RUNNER) + " --storelib -t '" + r.tree() + "' '" + line + "'",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
// The stand-in's count of commands type/code so far; -1 when it cannot be asked.
long commands(DaemonRun& r, int type, int code) {
  const std::string reply =
      storelib(r, "count " + std::to_string(type) + " " + std::to_string(code));
  if (reply.compare(0, 3, "ok ") != 0) return -1;
  return atol(reply.c_str() + 3);
}
bool editFixture(DaemonRun& r, const std::string& op, const std::string& path,
                 const std::string& value = "") {
  return runCommand(std::string(QEV_E2E_BUILD_DIR) + "/sim/bin/qev-storelib-ctl " + op + " '" +
                    r.tree() + "/sim/raid.json' " + path +
                    (value.empty() ? "" : " '" + value + "'")) == 0;
}

// A 9361 card the sample host does not have: id 5, serial "SV-5", PCI address 0000:05:00.0.
const char kAddedController[] =
    R"({"id": 5, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000",
    "subDeviceId": "0x9363", "pci": "0000:05:00.0", "serialNumber": "SV-5",
    "firmwareVersion": "24.21.0-0151", "eventSequence": 100, "drives": []})";

std::string config() {
  return "{\"EnableResources\": [\"StorageControllers\", \"HostOSInfo\"], \"LoggingLevel\": "
         "\"Info\", \"EnableDebugLog\": \"true\", \"QEVLogLocation\": "
         "\"/scratch/log/yoxqev/qev.log\", \"DebugLogLocation\": \"/scratch/log/yoxqev/qev.log\", "
         "\"CacheRefreshInSeconds\": {\"Global\": \"2\"}, \"IPMIDoorBellMonitorInterval\": \"1\", "
         "\"InventoryQueryIntervalInSeconds\": \"1\"}";
}

// A battery event of the controller, named by its description; the stand-in's reply ("ok 0" when
// the daemon's callback took it, "none" when nothing was registered).
std::string batteryEvent(DaemonRun& run, int ctrl, const std::string& name) {
  return storelib(run, "event ctrl=" + std::to_string(ctrl) +
                           " code=0x8e locale=0x8 class=0 argtype=0 desc=" + name);
}
// How many 1179 records name the event.
int recordsOf(DaemonRun& run, const std::string& name) {
  int n = 0;
  for (const Record& r : run.records())
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == 1179 &&
        r.text.find(name) != std::string::npos)
      ++n;
  return n;
}

// The sample's raid.json with replays from the registration's start on or off.
std::string sampleRaid(const qeve2e::HostCopy& host, bool replays) {
  Json::Value f = host.readJson("raid.json");
  f["replayEvents"] = replays;
  return Json::writeString(Json::StreamWriterBuilder(), f);
}

// An event of a controller that stays listed, raised while the renewal's registration command
// is slowed to 4 s, is handled once; so is the event before the renewal, whether or not the
// library replays from the start sequence numbers.
TEST(RaidRegistrationE2E, NoEventOfAStayingControllerIsLostOrRepeatedAcrossARenewal) {
  for (const bool replays : {false, true}) {
    SCOPED_TRACE(replays ? "replaying library" : "live library");
    qeve2e::HostCopy host;
    ASSERT_FALSE(host.dir().empty());
    host.write("raid.json", sampleRaid(host, replays));
    DaemonRun run({"-H", host.dir(), "--conf-text", config()});
    ASSERT_TRUE(run.start()) << run.describe();
    ASSERT_TRUE(firstPushDone(run)) << run.describe();
    ASSERT_EQ(batteryEvent(run, 1, "Before the renewal"), "ok 0") << run.describe();

    const long registrations = commands(run, 0, 1);
    ASSERT_GE(registrations, 1) << run.describe();
    ASSERT_TRUE(editFixture(run, "set", "delays", R"([{"command": "0/1", "ms": 4000}])"));
    ASSERT_TRUE(editFixture(run, "append", "controllers", kAddedController));
    ASSERT_TRUE(
        DaemonRun::waitUntil([&] { return commands(run, 0, 1) > registrations; }, seconds(60)))
        << run.describe();
    EXPECT_EQ(batteryEvent(run, 1, "During the renewal"), "ok 0") << run.describe();
    ASSERT_TRUE(
        run.waitForLog("AEN Registration successful for [3] LSI MR controllers.", seconds(30)))
        << run.describe();
    EXPECT_EQ(storelib(run, "drain"), "ok");
    ASSERT_EQ(batteryEvent(run, 0, "After the renewal"), "ok 0") << run.describe();
    std::this_thread::sleep_for(seconds(3));  // a few more builds: no further renewal

    EXPECT_EQ(recordsOf(run, "Before the renewal"), 1) << run.describe();
    EXPECT_EQ(recordsOf(run, "During the renewal"), 1) << run.describe();
    EXPECT_EQ(recordsOf(run, "After the renewal"), 1) << run.describe();
    EXPECT_EQ(commands(run, 0, 1), registrations + 1) << "one renewal";
    EXPECT_EQ(storelib(run, "registered"), "ok 1") << "the old registration dropped";
    ASSERT_TRUE(run.signal(SIGTERM));
    EXPECT_EQ(run.waitExit(seconds(60)), 0) << run.describe();
  }
}

// How often the text stands in the daemon's log.
size_t occurrences(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
    ++n;
  return n;
}

// Controller 5 is listed while a storage build runs, after the build's cache refresh read the
// list (the first controller's drive-list query, which follows the list, takes 3 s in every
// build): that build's registration covers the controllers with an object only, so controller
// 5's events stay with the library ("none") until the next build gives it an object and
// registers it; from then on they are handled, and those of a staying controller all along.
TEST(RaidRegistrationE2E, AControllerListedDuringABuildIsRegisteredWithItsObject) {
  qeve2e::HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  Json::Value f = host.readJson("raid.json");
  f["delays"][0]["command"] = "1/4";
  f["delays"][0]["controller"] = 0;
  f["delays"][0]["ms"] = 3000;
  host.writeJson("raid.json", f);
  DaemonRun run({"-H", host.dir(), "--conf-text", config()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();

  // A build's refresh has just read the list: its slow drive-list query follows.
  const std::string listedTwo = "Total controllers found: 2";
  const size_t lists = occurrences(run.log(), listedTwo);
  ASSERT_TRUE(
      DaemonRun::waitUntil([&] { return occurrences(run.log(), listedTwo) > lists; }, seconds(60)))
      << run.describe();
  ASSERT_TRUE(editFixture(run, "append", "controllers", kAddedController));
  // The next build's refresh lists controller 5; its registration comes after the slow query.
  ASSERT_TRUE(run.waitForLog("Total controllers found: 3", seconds(60))) << run.describe();
  EXPECT_EQ(batteryEvent(run, 5, "Before its object"), "none") << run.describe();
  EXPECT_EQ(batteryEvent(run, 1, "Meanwhile"), "ok 0") << run.describe();
  ASSERT_TRUE(
      run.waitForLog("AEN Registration successful for [3] LSI MR controllers.", seconds(60)))
      << run.describe();
  EXPECT_EQ(batteryEvent(run, 5, "With its object"), "ok 0") << run.describe();
  EXPECT_TRUE(
      DaemonRun::waitUntil([&] { return recordsOf(run, "With its object") == 1; }, seconds(30)))
      << run.describe();
  EXPECT_EQ(recordsOf(run, "Meanwhile"), 1) << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(60)), 0) << run.describe();
}

std::vector<Record> testEvents(DaemonRun& run) {
  std::vector<Record> out;
  for (const Record& r : run.records())
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == 708) out.push_back(r);
  return out;
}
// Test event 708 raised with the client: 1 when its operational resources name the storage
// manager, 0 when not, -1 when no record came.
int storageOperational(DaemonRun& run) {
  const size_t before = testEvents(run).size();
  if (run.execInside({QEV_E2E_CLI, "-t", "708"}) != 0) return -1;
  if (!DaemonRun::waitUntil([&] { return testEvents(run).size() > before; }, seconds(60)))
    return -1;
  const Json::Value operational =
      testEvents(run).back().json["VariableData"]["OperationalResourceType"];
  for (const Json::Value& name : operational)
    if (name.asString() == "StorageControllers") return 1;
  return 0;
}

// Controller 1's sequence-number query fails: it is left out of the registration, its events go
// nowhere and test event 708 reports the storage manager not operational. Once the query answers,
// a later build registers it, its events are handled and 708 reports the manager operational.
TEST(RaidRegistrationE2E, AControllerLeftOutOfTheRegistrationIsRegisteredAtALaterBuild) {
  qeve2e::HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  Json::Value f = host.readJson("raid.json");
  f["failures"][0]["command"] = "7/0";
  f["failures"][0]["controller"] = 1;
  f["failures"][0]["status"] = "0x800A";
  host.writeJson("raid.json", f);
  DaemonRun run({"-H", host.dir(), "--conf-text", config()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();
  EXPECT_NE(run.log().find("Skipping AEN registration for this controller. (ID: [1]; rval = "
                           "[0x800a])"),
            std::string::npos)
      << run.describe();
  EXPECT_EQ(batteryEvent(run, 1, "While left out"), "none") << run.describe();
  EXPECT_EQ(storageOperational(run), 0) << run.describe();

  ASSERT_TRUE(editFixture(run, "remove", "failures"));
  ASSERT_TRUE(
      run.waitForLog("AEN Registration successful for [2] LSI MR controllers.", seconds(30)))
      << run.describe();
  EXPECT_EQ(batteryEvent(run, 1, "Once registered"), "ok 0") << run.describe();
  EXPECT_EQ(recordsOf(run, "Once registered"), 1) << run.describe();
  EXPECT_EQ(storageOperational(run), 1) << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(60)), 0) << run.describe();
}

// Every unregistration takes 20 s and fails, and SIGTERM comes while a renewal waits for one: the
// renewal sends no further command, the shutdown's unregistration makes its three attempts, and
// the stop ends with record 435 (well within a service manager's usual 90-s stop time-out; the
// time is printed, the bound below is only a time-out).
TEST(RaidRegistrationE2E, SIGTERMDuringASlowFailingRenewalWaitsForTheCommandInFlightOnly) {
  DaemonRun run({"--conf-text", config()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(firstPushDone(run)) << run.describe();

  const long before = commands(run, 0, 2);
  ASSERT_GE(before, 0) << run.describe();
  ASSERT_TRUE(editFixture(run, "set", "delays", R"([{"command": "0/2", "ms": 20000}])"));
  ASSERT_TRUE(editFixture(run, "set", "failures", R"([{"command": "0/2", "status": "0x8009"}])"));
  ASSERT_TRUE(editFixture(run, "append", "controllers", kAddedController));
  long inFlight = before;
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        inFlight = commands(run, 0, 2);
        return inFlight > before;
      },
      seconds(60)))
      << run.describe();

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.signal(SIGTERM));
  long most = inFlight;
  const auto giveUp = sent + seconds(180);
  while (run.running() && std::chrono::steady_clock::now() < giveUp) {
    most = std::max(most, commands(run, 0, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  const long took = static_cast<long>(
      std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - sent).count());
  printf("stop took %ld s; unregistrations %ld at the signal, %ld at the end\n", took, inFlight,
         most);
  EXPECT_EQ(most - inFlight, 3) << "the shutdown's three attempts only\n" << run.describe();
  std::vector<Record> all = run.records();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "MPEventGen");
  EXPECT_EQ(all.back().json["ID"].asInt(), 435) << all.back().text;
  EXPECT_NE(run.log().find("Unregistering AEN for all LSI MegaRAID controllers."),
            std::string::npos);
  EXPECT_NE(run.log().find("JOB_MGR: QEV Exiting Gracefully!"), std::string::npos);
}

}  // namespace
