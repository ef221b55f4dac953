// RAID controllers that come and go while the daemon runs: the RAID library stand-in's controller
// list changes (the run's raid.json edited with qev-storelib-ctl), and every controller keeps its
// own record, drives and events. Controller n has serial "SV-n", PCI address 0000:0n:00.0 and one
// drive "D-n" (device 8, enclosure 252, slot 1).
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::named;
using qeve2e::Record;
using std::chrono::seconds;

std::string controllerJson(int n) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           R"({"id": %d, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000",
    "subDeviceId": "0x9363", "pci": "0000:%02x:00.0", "serialNumber": "SV-%d",
    "firmwareVersion": "24.21.0-0151", "eventSequence": 100,
    "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "deviceType": 0, "interface": "SAS",
                "media": "HDD", "state": "Online", "vendor": "SAMPLE", "product": "SAMPLEHDD4TB",
                "revision": "YK03", "serialNumber": "D-%d", "sizeBlocks": 7814037168,
                "blockSize": 512}]})",
           n, n, n, n);
  return buf;
}

// Waits for two storage builds that began after the change (the second one saw it whole) and the
// push they asked for, or asks for one with a door bell; the pushed document.
bool pushAfterChange(DaemonRun& run, Json::Value& doc) {
  const size_t from = run.log().size();
  const size_t before = named(run.records(), "WriteInventory").size();
  if (!DaemonRun::waitUntil(
          [&] {
            size_t at = run.log().find("Building storage cache.", from);
            return at != std::string::npos &&
                   run.log().find("Building storage cache.", at + 1) != std::string::npos;
          },
          seconds(60)))
    return false;
  std::this_thread::sleep_for(seconds(3));  // a push the builds asked for
  const size_t pushes = named(run.records(), "WriteInventory").size();
  if (pushes == before &&
      (!run.bmc("doorbell 1") || !run.waitForRecord("WriteInventory", pushes + 1, seconds(30))))
    return false;
  doc = named(run.records(), "WriteInventory").back().json["HostDataCollection"];
  return true;
}

// Serial and PCI address (the description without a geo-ID) of every controller, and every
// drive's serial.
void expectControllers(const Json::Value& doc, const std::vector<int>& ids) {
  std::set<std::string> want, got, wantDrives, gotDrives;
  for (int n : ids) {
    char pci[40];
    snprintf(pci, sizeof pci, "PCI 0000:%02x:00.0", n);
    want.insert("SV-" + std::to_string(n) + " " + pci);
    wantDrives.insert("D-" + std::to_string(n));
  }
  for (const Json::Value& c : doc["StorageControllers"])
    got.insert(c["SerialNumber"].asString() + " " +
               c["Oem"]["Description"].asString().substr(0, 16));
  for (const Json::Value& d : doc["Drives"]) gotDrives.insert(d["SerialNumber"].asString());
  EXPECT_EQ(got, want) << doc.toStyledString();
  EXPECT_EQ(gotDrives, wantDrives);
}

TEST(RaidListE2E, ControllersRemovedAndAddedKeepTheirOwnRecordsAndEvents) {
  qeve2e::HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  host.write("raid.json", "{\"controllers\": [" + controllerJson(0) + ", " + controllerJson(1) +
                              ", " + controllerJson(3) + "]}");
  DaemonRun run(
      {"-H", host.dir(), "--conf-text",
       "{\"EnableResources\": [\"StorageControllers\", \"HostOSInfo\"], \"LoggingLevel\": "
       "\"Info\", "
       "\"EnableDebugLog\": \"true\", \"QEVLogLocation\": \"/scratch/log/yoxqev/qev.log\", "
       "\"DebugLogLocation\": \"/scratch/log/yoxqev/qev.log\", \"CacheRefreshInSeconds\": "
       "{\"Global\": \"2\"}, \"IPMIDoorBellMonitorInterval\": \"1\", "
       "\"InventoryQueryIntervalInSeconds\": \"1\"}"});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  expectControllers(named(run.records(), "WriteInventory")[0].json["HostDataCollection"],
                    {0, 1, 3});
  ASSERT_TRUE(
      run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!", seconds(30)));

  // Controller 1 is removed: 3 keeps its record and drive.
  ASSERT_TRUE(run.raidFixture("remove", "controllers.1"));
  Json::Value doc;
  ASSERT_TRUE(pushAfterChange(run, doc)) << run.describe();
  expectControllers(doc, {0, 3});

  // Controller 4 is added: a record of its own, and its events are delivered.
  ASSERT_TRUE(run.raidFixture("append", "controllers", controllerJson(4)));
  ASSERT_TRUE(pushAfterChange(run, doc)) << run.describe();
  expectControllers(doc, {0, 3, 4});
  for (int n : {4, 3}) {
    const size_t before = named(run.records(), "MPEventGen").size();
    ASSERT_TRUE(run.storelib("event ctrl=" + std::to_string(n) +
                             " code=0x72 locale=0x2 class=0 argtype=15 args=0800fc01000000001100 "
                             "desc=State change on PD 08 to Failed"))
        << n << "\n"
        << run.describe();
    std::vector<Record> events = named(run.records(), "MPEventGen");
    ASSERT_EQ(events.size(), before + 1) << n << "\n" << run.describe();
    EXPECT_EQ(events.back().json["ID"].asInt(), 538);
    EXPECT_EQ(events.back().json["VariableData"]["Data"]["SerialNumber"].asString(),
              "D-" + std::to_string(n));
  }
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  EXPECT_NE(run.log().find("Unregistering AEN for all LSI MegaRAID controllers."),
            std::string::npos);
}

}  // namespace
