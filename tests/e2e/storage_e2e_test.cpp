// Black-box scenarios of the storage manager in the real daemon on the sample host, through the
// namespace runner. The sample host's RAID storage comes through the MegaRAID controller factory
// (its document members are checked exactly in raid_e2e_test.cpp); here the manager's own part.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "support/cli_texts.h"
#include "support/daemon_run.h"

#ifndef QEV_E2E_CLI
#error "QEV_E2E_CLI must name the client"
#endif

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

using qevtest::kSent;

std::string storageOnlyConfig(const std::string& extra = "") {
  // The host manager and the storage manager; the first inventory waits for both.
  std::string c = DaemonRun::testConfig(extra);
  const std::string all = "[\"All\"]";
  return c.replace(c.find(all), all.size(), "[\"HostOSInfo\", \"StorageControllers\"]");
}

const Record* client(const std::vector<Record>& records, int id) {
  for (auto& r : records)
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == id &&
        r.json["Source"].asString() == "QEV-CLI")
      return &r;
  return nullptr;
}

// The storage manager runs on its thread, is ready at the aggregator's first question, the first
// document carries its members (no enclosures on this host), the host part follows once the host
// manager has built; the ordered stop ends the storage loop.
TEST(StorageE2E, FirstInventoryWithTheStorageManagerRunning) {
  DaemonRun run({"--conf-text", storageOnlyConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();

  const std::string log = run.log();
  for (const char* line :
       {"SAS_RM: Entered init", "SAS_RM: SAS refresh interval: 30", "SAS_RM: SAS poll interval: 10",
        "SAS_RM: Building storage cache.", "SAS_RM: SAS RM cache status 1"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << run.describe();
  // Ready at once: the storage manager never made the aggregator wait.
  EXPECT_EQ(log.find("SAS_RM: SAS RM cache status 0"), std::string::npos) << run.describe();

  Record inventory;
  for (auto& r : run.records())
    if (r.name == "WriteInventory") {
      inventory = r;
      break;
    }
  const Json::Value& body = inventory.json["HostDataCollection"];
  ASSERT_TRUE(body.isObject()) << inventory.text;
  for (const char* member : {"StorageControllers", "Drives", "Volumes"})
    EXPECT_TRUE(body.isMember(member)) << member << ": " << inventory.text;
  EXPECT_FALSE(body.isMember("StorageEnclosures")) << inventory.text;
  EXPECT_TRUE(DaemonRun::waitUntil(
      [&] {
        for (auto& r : run.records())
          if (r.name == "WriteInventory" &&
              r.json["HostDataCollection"]["Oem"]["HostOSInfo"].isObject())
            return true;
        return false;
      },
      seconds(60)))
      << run.describe();

  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  const std::string end = run.log();
  EXPECT_NE(end.find("SAS_RM: Resource manager stop in progress."), std::string::npos);
  EXPECT_NE(end.find("SAS_RM: Resource manager stopped."), std::string::npos);
}

// qevCli -t with storage ids in inject mode: the sample records reach the controller with
// "Source" "QEV-CLI"; a volume event carries no physical location.
TEST(StorageE2E, ClientStorageTestEvents) {
  DaemonRun run({"--conf-text", storageOnlyConfig("\"CliMode\": \"inject\"")});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  // The event gate opens when the first push has ended, a moment after the controller has it.
  ASSERT_TRUE(
      run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!", seconds(30)))
      << run.describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::string out;
  EXPECT_EQ(run.execInside({QEV_E2E_CLI, "-t", "538", "-l", "0123456789ABCDEF"}, &out), 0) << out;
  EXPECT_EQ(out, kSent);
  EXPECT_EQ(run.execInside({QEV_E2E_CLI, "-t", "683"}, &out), 0) << out;
  EXPECT_EQ(out, kSent);
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        auto r = run.records();
        return client(r, 538) != nullptr && client(r, 683) != nullptr;
      },
      seconds(30)))
      << run.describe();

  auto records = run.records();
  const Record* drive = client(records, 538);
  EXPECT_EQ(drive->json["PhysicalLocation"].asString(), "0123456789ABCDEF") << drive->text;
  EXPECT_EQ(drive->json["VariableData"]["Type"].asString(), "Drive") << drive->text;
  EXPECT_EQ(drive->json["VariableData"]["Data"]["SerialNumber"].asString(), "SAMPLE01");
  EXPECT_EQ(drive->json["VariableData"]["EventInfo"].asString(), "Injected Event");
  EXPECT_EQ(drive->json["HostName"].asString(), "qev-sample");
  const Record* volume = client(records, 683);
  EXPECT_FALSE(volume->json.isMember("PhysicalLocation")) << volume->text;
  EXPECT_EQ(volume->json["VariableData"]["Data"]["Drives"][0].asString(), "SAMPLE01");

  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

}  // namespace
