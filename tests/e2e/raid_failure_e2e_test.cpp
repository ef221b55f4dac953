// One RAID library command that fails while the daemon runs on the sample host: the stand-in's
// `failures` entries (sim/hosts/README.md) make a single controller-list or drive-list command
// fail, in an event's own cache rebuild or in a storage build. Every event is still raised and
// every controller, drive and volume member stays in the pushed document.
//
// A storage build is asked for without waiting for the refresh period: a volume-created event of
// the second card asks for a rebuild and a push, and the push then shows that build's document.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::events;
using qeve2e::inventories;
using qeve2e::named;
using qeve2e::Record;
using qeve2e::runCommand;
using std::chrono::seconds;

// A request to the RAID library stand-in of the run; true on an "ok" reply.
bool storelib(DaemonRun& r, const std::string& line) {
  std::string out;
  return runCommand(
             std::string(QEV_E2E_RUNNER) + " --storelib -t '" + r.tree() + "' '" + line + "'",
             &out) == 0 &&
         out.compare(0, 2, "ok") == 0;
}
// Edits the run's RAID fixture (the stand-in reads it again at its next command).
bool editFixture(DaemonRun& r, const std::string& op, const std::string& path,
                 const std::string& value) {
  return runCommand(std::string(QEV_E2E_BUILD_DIR) + "/sim/bin/qev-storelib-ctl " + op + " '" +
                    r.tree() + "/sim/raid.json' " + path + " '" + value + "'") == 0;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The storage manager alone, its refresh period long enough that no scheduled build meets the
// failures the tests set.
std::string config() {
  return "{\"EnableResources\": [\"StorageControllers\", \"HostOSInfo\"], \"LoggingLevel\": "
         "\"Info\", \"EnableDebugLog\": \"true\", \"QEVLogLocation\": "
         "\"/scratch/log/yoxqev/qev.log\", \"DebugLogLocation\": \"/scratch/log/yoxqev/qev.log\", "
         "\"CacheRefreshInSeconds\": {\"Global\": \"600\"}, \"IPMIDoorBellMonitorInterval\": "
         "\"1\", \"InventoryQueryIntervalInSeconds\": \"1\"}";
}

// The daemon runs and its first push is done: events pass the gate from now on.
bool started(DaemonRun& run) {
  if (!run.start() || !run.waitForRecord("WriteInventory", 1, seconds(90)) ||
      !run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!", seconds(30)))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flag follows the line
  return true;
}

// An event notification for the stand-in: MegaRAID class (-2..4), code, locale, argument bytes.
std::string notification(int ctrl, int cls, unsigned code, unsigned locale, int argType,
                         const std::string& args, const std::string& desc) {
  char buf[512];
  snprintf(buf, sizeof buf,
           "event ctrl=%d code=0x%x locale=0x%x class=%d argtype=%d args=%s desc=%s", ctrl, code,
           locale, cls, argType, args.c_str(), desc.c_str());
  return buf;
}

// A storage build and the push it asked for (a volume-created event of the second card); the
// pushed document's storage members.
bool buildAndPush(DaemonRun& run, Json::Value& doc) {
  const size_t pushes = inventories(run).size();
  if (!storelib(run, notification(1, 0, 0x8A, 0x1, 2, "0100", "Created VD 01")) ||
      !run.waitForRecord("WriteInventory", pushes + 1, seconds(60)))
    return false;
  doc = inventories(run).back().json["HostDataCollection"];
  return true;
}

// The sample host's storage whole: both controllers, the 12 drives (plus `extra`), and every
// volume with all its members.
void expectWhole(const Json::Value& doc, size_t extra = 0) {
  EXPECT_EQ(doc["StorageControllers"].size(), 2u) << doc.toStyledString();
  EXPECT_EQ(doc["Drives"].size(), 12u + extra) << doc.toStyledString();
  std::vector<unsigned> members;
  for (const Json::Value& v : doc["Volumes"]) members.push_back(v["Drives"].size());
  EXPECT_EQ(members, std::vector<unsigned>({2, 1, 3, 4})) << doc["Volumes"].toStyledString();
}

// Drive 21 (enclosure 252, slot 2, "K4H2A002") of the second card changes to Failed.
const char kDriveFails[] = "1500fc02000000001100";

TEST(RaidFailureE2E, AFailedControllerListLosesNoEventAndNoRecord) {
  DaemonRun run({"--conf-text", config()});
  ASSERT_TRUE(started(run)) << run.describe();

  // In the cache rebuild of a controller's own fault event: its 398, and a later drive event of
  // the other card, are raised.
  ASSERT_TRUE(editFixture(run, "set", "failures", R"([{"command": "0/3", "times": 1}])"));
  const size_t before = events(run).size();
  ASSERT_TRUE(storelib(run, notification(0, 2, 0x1F0, 0x20, 0, "", "Controller fatal error")));
  ASSERT_TRUE(storelib(run, notification(1, 0, 0x72, 0x2, 15, kDriveFails, "PD 15 to Failed")));
  std::vector<Record> got = events(run);
  ASSERT_EQ(got.size(), before + 2) << run.describe();
  EXPECT_EQ(got[before].json["ID"].asInt(), 398);
  EXPECT_EQ(got[before].json["PhysicalLocation"].asString(), "0301070103EE8135");
  EXPECT_EQ(got[before + 1].json["ID"].asInt(), 538);
  EXPECT_EQ(got[before + 1].json["VariableData"]["Data"]["SerialNumber"].asString(), "K4H2A002");
  Json::Value doc;
  ASSERT_TRUE(buildAndPush(run, doc)) << run.describe();
  expectWhole(doc);

  // In the one refresh of a storage build.
  ASSERT_TRUE(editFixture(run, "set", "failures", R"([{"command": "0/3", "times": 1}])"));
  ASSERT_TRUE(buildAndPush(run, doc)) << run.describe();
  expectWhole(doc);
  EXPECT_EQ(countOf(run.log(), "The controller list query failed"), 2u) << run.describe();
  EXPECT_EQ(run.log().find("is not in the LSI cache."), std::string::npos);
  EXPECT_EQ(run.log().find("Unregistering AEN"), std::string::npos);

  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

TEST(RaidFailureE2E, AFailedDriveListInAStorageBuildKeepsThatCardsDrives) {
  DaemonRun run({"--conf-text", config()});
  ASSERT_TRUE(started(run)) << run.describe();
  ASSERT_TRUE(
      editFixture(run, "set", "failures", R"([{"command": "1/4", "controller": 1, "times": 1}])"));
  Json::Value doc;
  ASSERT_TRUE(buildAndPush(run, doc)) << run.describe();
  expectWhole(doc);
  EXPECT_NE(run.log().find("CtrlId [1]: the drive list query failed"), std::string::npos)
      << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

TEST(RaidFailureE2E, AFailedDriveListInAnInsertionsRebuildStillGives540AndThePush) {
  DaemonRun run({"--conf-text", config()});
  ASSERT_TRUE(started(run)) << run.describe();
  ASSERT_TRUE(editFixture(run, "append", "controllers.1.drives",
                          R"({"deviceId": 28, "enclosure": 252, "slot": 9, "interface": "SAS",
                              "media": "HDD", "state": "Online", "vendor": "SAMPLE",
                              "product": "SAMPLEHDD4TB", "revision": "YK03",
                              "serialNumber": "K4H2A009", "sizeBlocks": 7814037168,
                              "blockSize": 512})"));
  ASSERT_TRUE(
      editFixture(run, "set", "failures", R"([{"command": "1/4", "controller": 1, "times": 1}])"));
  const size_t before = events(run).size(), pushes = inventories(run).size();
  ASSERT_TRUE(storelib(run, notification(1, 0, 0x5B, 0x2, 1, "1c00fc09", "Inserted: PD 1c")));
  std::vector<Record> got = events(run);
  ASSERT_EQ(got.size(), before + 1) << run.describe();
  EXPECT_EQ(got[before].json["ID"].asInt(), 540);
  EXPECT_EQ(got[before].json["VariableData"]["Data"]["SerialNumber"].asString(), "K4H2A009");
  ASSERT_TRUE(run.waitForRecord("WriteInventory", pushes + 1, seconds(60))) << run.describe();
  expectWhole(inventories(run).back().json["HostDataCollection"], 1);
  EXPECT_EQ(run.log().find("Unable to fetch inventory of newly inserted drive"), std::string::npos);
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

}  // namespace
