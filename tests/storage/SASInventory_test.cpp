// Storage members of the inventory document: the entries, the previous copies served while a
// build runs, and the collation of enclosure records.
//
// One fake factory is registered for the whole process. The physical-location implementation is
// chosen once per process at the first build, so the first case here is the one on the platform
// family with a location library; ctest runs every case in a process of its own anyway.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "core/qevJsonAggregator.h"
#include "foundation/qevJsonText.h"
#include "hardware/qevPlatformPhysLoc.h"
#include "storage/SASResourceManager.h"
#include "support/hardware_fakes.h"
#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeController;
using qevtest::FakeFactory;
using qevtest::FakeLoader;
using qevtest::HostFacts;
using qevtest::ScopedLoader;
using qevtest::TestLog;

FakeFactory& factory() {
  static FakeFactory f;
  return f;
}
const qevRegistryManager<IqevStorageControllerFactory*> kRegistered(&factory());

const char kFF[] = "FFFFFFFFFFFFFFFF";

// The first family's location library, in process: every location it encodes is 0x2A.
int fakeInitData(physloc_data_t*, int) {
  return 0;
}
int fakeEncode(physloc_data_t*, uint64_t* code) {
  *code = 0x2A;
  return 0;
}

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
  return v;
}
std::string compact(const std::vector<Json::Value>& list) {
  Json::Value a(Json::arrayValue);
  for (const Json::Value& v : list) a.append(v);
  return qev::writeCompact(a);
}
#define EXPECT_LIST(list, text) EXPECT_EQ(compact(list), qev::writeCompact(parse(text)))

qevStorageEnclosureInfo enclosure(
    const std::string& model, const std::string& serial, const std::string& part, int bays,
    const std::string& pci,
    QEV_STORAGE_ENCLOSURE_TYPE type = QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL) {
  qevStorageEnclosureInfo e;
  e.setModel(model);
  e.setSerialNumber(serial);
  e.setPartNumber(part);
  e.setBayCount(bays);
  e.setSegmentCount(1);
  e.setControllerPCILocation(pci);
  e.setEnclosureType(type);
  return e;
}

class StorageDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    log.configure(TestLog::debugConfig());
    log.capture();
    qev::testing::resetSASResourceManager(nullptr);
    factory().deleteControllers(STORAGE_FAMILY_ALL);
  }
  void TearDown() override {
    factory().deleteControllers(STORAGE_FAMILY_ALL);
    qev::testing::resetSASResourceManager(nullptr);
  }
  FakeController* add() {
    FakeController* c = new FakeController;
    factory().add(c);
    return c;
  }
  // One build over a controller that reports these enclosures; the collated enclosure list.
  std::vector<Json::Value> collate(const std::vector<qevStorageEnclosureInfo>& list) {
    factory().deleteControllers(STORAGE_FAMILY_ALL);
    add()->setEnclosures(list);
    rm.cacheBuild();
    std::vector<Json::Value> out;
    EXPECT_EQ(rm.getInventoryJsonObject2(4, out), 0);
    return out;
  }

  TestLog log{"qev-sas-doc"};
  SASResourceManager rm;
};

// Geo-IDs of the first family: chassis r001u05 holds 3b and 5e, chassis r001u06 holds 86.
const std::map<std::string, std::string> kGeoIDs = {{"0000:3b:00.0", "r001u05p1i03"},
                                                    {"0000:5e:00.0", "r001u05p2i07"},
                                                    {"0000:86:00.0", "r001u06p1i03"}};

TEST_F(StorageDocument, EnclosureCollationOnTheFirstFamily) {
  HostFacts host("7305PID94617702", kGeoIDs);
  FakeLoader loader;
  loader.add("libkt8135.so", {{"physloc_init_data", reinterpret_cast<void*>(&fakeInitData)},
                              {"physloc_encode", reinterpret_cast<void*>(&fakeEncode)}});
  ScopedLoader scoped(&loader);

  // Equal serial numbers merge: bays add up, one more segment.
  EXPECT_LIST(collate({enclosure("Encl", "S1", "P", 8, "0000:3b:00.0"),
                       enclosure("Encl", "S1", "P", 4, "0000:86:00.0")}),
              R"([{"FirmwareVersion": "", "Model": "Encl", "Type": "", "PartNumber": "P",
                   "SerialNumber": "S1", "Status": {"State": "Unknown", "Health": "Unknown"},
                   "Oem": {"Box": -1, "PhysicalLocation": "FFFFFFFFFFFFFFFF",
                           "BayCount": 12, "SegmentCount": 2}}])");
  EXPECT_EQ(log.count("Found matching collated enclosure based on serial number [S1]."), 1);
  EXPECT_EQ(log.count("Unable to determine box number. (Model: [Encl], Bay count: [8])"), 1);

  // Different serial numbers never merge, whatever their box and part number.
  auto apart = collate({enclosure("8 SFF", "S1", "P", 8, "0000:3b:00.0"),
                        enclosure("8 SFF", "S2", "P", 8, "0000:3b:00.0")});
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0]["Oem"]["Box"], 1);
  EXPECT_EQ(apart[0]["Oem"]["PhysicalLocation"], "000000000000002A");

  // Without serial numbers: the box number from the model merges within one chassis only.
  auto same = collate({enclosure("2 SFF bay", "", "", 2, "0000:3b:00.0"),
                       enclosure("Rear 2 SFF", "", "", 2, "0000:5e:00.0"),
                       enclosure("2 SFF", "", "", 2, "0000:86:00.0")});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0]["Oem"]["Box"], 2);
  EXPECT_EQ(same[0]["Oem"]["BayCount"], 4);
  EXPECT_EQ(same[0]["Oem"]["SegmentCount"], 2);
  EXPECT_EQ(same[1]["Oem"]["BayCount"], 2);
  EXPECT_EQ(log.count("Found matching collated enclosure based on box number [2]."), 1);

  // Box -1: only an equal non-empty part number merges, and only with a chassis-internal one.
  auto parts = collate(
      {enclosure("8 SFF", "", "PN7", 8, "0000:3b:00.0"),
       enclosure("Other", "", "PN7", 2, "0000:5e:00.0"),
       enclosure("Other", "", "", 2, "0000:5e:00.0"),
       enclosure("Other", "", "PN7", 2, "0000:5e:00.0", QEV_STORAGE_ENCLOSURE_TYPE_EXTERNAL)});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["Oem"]["Box"], 1);
  EXPECT_EQ(parts[0]["Oem"]["BayCount"], 10);
  EXPECT_EQ(parts[1]["Oem"]["PhysicalLocation"], kFF);  // box -1 has no backplane location
  EXPECT_EQ(parts[2]["Oem"]["PhysicalLocation"], "");   // not chassis-internal: left as it was
  EXPECT_EQ(log.count("Found matching collated enclosure based on part number [PN7]."), 1);
}

TEST_F(StorageDocument, EnclosuresOnAnotherFamilyMergeOnlyBySerialNumber) {
  HostFacts host("7305PID94718824", kGeoIDs);
  auto out = collate({enclosure("8 SFF", "", "P", 8, "0000:3b:00.0"),
                      enclosure("8 SFF", "", "P", 8, "0000:3b:00.0"),
                      enclosure("X", "S9", "", 1, "0000:3b:00.0"),
                      enclosure("X", "S9", "", 1, "0000:86:00.0")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["Oem"]["Box"], -1);  // no box numbers here
  EXPECT_EQ(out[1]["Oem"]["Box"], -1);
  EXPECT_EQ(out[2]["Oem"]["BayCount"], 2);
  EXPECT_EQ(log.count("Found Box #1 based on model string."), 0);
}

TEST_F(StorageDocument, EntriesOfEveryList) {
  HostFacts host("", {});
  FakeController* c = add();
  qevStorageControllerInfo info;
  info.setModel("Ctl");
  info.setSerialNumber("CSN");
  info.setPartNumber("CPN");
  info.setFirmwareVersion("1.2");
  info.setProtocol("SAS");
  info.setManufacturer("Maker");
  info.setState(QEV_STATE_OPTIMAL);
  info.setHealth(QEV_HEALTH_OK);
  info.setDescription("PCI 0000:3b:00.0");
  info.setPhysicalLocation("0000000000000001");
  info.setEventInfoString("not in the document");
  c->setRecord(info);
  qevDiskInfo d;
  d.setSerialNumber("DSN");
  d.setModel("DM");
  d.setCapacityBytes(4000000000000ULL);
  d.setMediaType("HDD");
  d.setSlot("3");
  d.setPhysicalLocation("0000000000000002");
  d.setState(QEV_STATE_RUNNING);
  d.setHealth(QEV_HEALTH_OK);
  c->setDrives({d});
  qevLogicalDiskInfo none, two;
  none.setDurableName("V0");
  two.setDurableName("V2");
  two.setRAIDLevel("RAID1");
  two.setCapacityBytes(12);
  two.setDeviceName("/dev/sdb");
  for (std::string id : {"DSN", "X"}) two.addPhysicalDisk(id);
  c->setVolumes({none, two});
  rm.cacheBuild();

  std::vector<Json::Value> out;
  EXPECT_EQ(rm.getInventoryJsonObject2(1, out), 0);
  EXPECT_LIST(out, R"([{"Model": "Ctl", "SerialNumber": "CSN", "PartNumber": "CPN",
      "FirmwareVersion": "1.2", "Protocol": "SAS", "Manufacturer": "Maker",
      "Status": {"State": "Optimal", "Health": "OK"},
      "Oem": {"Description": "PCI 0000:3b:00.0", "PhysicalLocation": "0000000000000001"}}])");
  std::vector<Json::Value> zero;
  EXPECT_EQ(rm.getInventoryJsonObject2(0, zero), 0);
  EXPECT_EQ(compact(zero), compact(out));
  EXPECT_EQ(rm.getInventoryJsonObject2(2, out), 0);
  EXPECT_LIST(out, R"([{"SerialNumber": "DSN", "PartNumber": "", "Model": "DM",
      "CapacityBytes": 4000000000000, "Protocol": "", "MediaType": "HDD", "Revision": "",
      "Manufacturer": "", "Status": {"State": "Running", "Health": "OK"},
      "Oem": {"Slot": "3", "PhysicalLocation": "0000000000000002"}}])");
  EXPECT_EQ(out[0]["CapacityBytes"].type(), Json::uintValue);
  EXPECT_EQ(rm.getInventoryJsonObject2(3, out), 0);
  EXPECT_LIST(out, R"([
      {"DurableName": "V0", "VolumeType": "", "CapacityBytes": 0,
       "Status": {"State": "Unknown", "Health": "Unknown"}, "Oem": {"DeviceName": ""}},
      {"DurableName": "V2", "VolumeType": "RAID1", "CapacityBytes": 12, "Drives": ["DSN", "X"],
       "Status": {"State": "Unknown", "Health": "Unknown"}, "Oem": {"DeviceName": "/dev/sdb"}}])");
  EXPECT_EQ(rm.getInventoryJsonObject2(4, out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.count("Printing controller instance 0:    {"), 1);
  EXPECT_EQ(log.count("Printing logical disk instance 1:    {"), 1);

  // An unsupported type leaves the caller's list as it was.
  std::vector<Json::Value> kept(2);
  EXPECT_EQ(rm.getInventoryJsonObject2(7, kept), 0);
  EXPECT_EQ(rm.getInventoryJsonObject2(-1, kept), 0);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(log.count("Unsupported inventory type"), 2);
}

TEST_F(StorageDocument, EnclosureCountsOnlyWithDebugLogging) {
  HostFacts host("", {});
  log.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "false"})");
  auto out = collate({enclosure("E", "S", "P", 8, "0000:3b:00.0")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(qev::writeCompact(out[0]["Oem"]),
            R"({"Box":-1,"PhysicalLocation":"FFFFFFFFFFFFFFFF"})");
}

TEST_F(StorageDocument, ReadersGetThePreviousCopyWhileABuildRuns) {
  HostFacts host("", {});
  FakeController* c = add();
  qevDiskInfo first;
  first.setSerialNumber("FIRST");
  c->setDrives({first});
  rm.cacheBuild();

  qevDiskInfo second;
  second.setSerialNumber("SECOND");
  c->setDrives({second, second});
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  c->onDiscover([&] {
    entered.set_value();
    released.wait();
  });
  std::thread build([this] { rm.cacheBuild(); });
  entered.get_future().wait();
  std::vector<Json::Value> out;
  EXPECT_EQ(rm.getInventoryJsonObject2(2, out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["SerialNumber"], "FIRST");
  EXPECT_EQ(rm.getInventoryJsonObject2(1, out), 1);
  EXPECT_EQ(out.size(), 1u);
  std::vector<Json::Value> kept(3);
  EXPECT_EQ(rm.getInventoryJsonObject2(9, kept), 1);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(log.count("Cache build is in progress. Returning previously saved inventory."), 3);
  release.set_value();
  build.join();
  c->onDiscover(nullptr);
  EXPECT_EQ(rm.getInventoryJsonObject2(2, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["SerialNumber"], "SECOND");

  // The cache lock held by someone else (isRunning walking the controllers): the previous copy
  // again, with the second text.
  std::promise<void> asking, answer;
  std::shared_future<void> answered = answer.get_future().share();
  c->onEventsQuery([&] {
    asking.set_value();
    answered.wait();
  });
  auto running = std::async(std::launch::async, [this] { return rm.isRunning(); });
  asking.get_future().wait();
  EXPECT_EQ(rm.getInventoryJsonObject2(2, out), 1);
  EXPECT_EQ(out.size(), 1u);  // the copy of the build before the last
  EXPECT_EQ(log.count("Cache build is in progress. Returning previously saved inventory. "), 1);
  answer.set_value();
  EXPECT_TRUE(running.get());
}

TEST_F(StorageDocument, ConcurrentReadersAndBuilds) {
  HostFacts host("", {});
  log.configure(R"({"LoggingLevel": "Error", "EnableDebugLog": "false"})");
  FakeController* c = add();
  c->setDrives(std::vector<qevDiskInfo>(5));
  c->setVolumes(std::vector<qevLogicalDiskInfo>(3));
  // A reader that finds cache_lock taken before the build has saved its copy gets the copy of
  // the build before the last one: two builds first, so that every copy a reader can get is
  // complete (after one build, that copy is the empty one from before it).
  rm.cacheBuild();
  rm.cacheBuild();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<Json::Value> out;
    while (!stop.load()) {
      int rc = rm.getInventoryJsonObject2(2, out);
      EXPECT_TRUE(rc == 0 || rc == 1);
      EXPECT_EQ(out.size(), 5u) << rc;
      rc = rm.getInventoryJsonObject2(3, out);
      EXPECT_EQ(out.size(), 3u) << rc;
    }
  });
  for (int i = 0; i < 200; ++i) rm.cacheBuild();
  stop = true;
  reader.join();
}

}  // namespace
