// Cost of the storage members of the inventory document: a cache build over 4 fake controllers
// holding 960 drives and 256 volumes, the four lists fetched as the aggregator fetches them and
// written compactly as one document. BM_StorageDocument gives the time per document,
// BM_StorageCacheBuild the build alone; BM_StorageRebuilds runs 10 000 builds and reports the
// resident memory before and after, which should stay flat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "storage/SASResourceManager.h"
#include "support/storage_fakes.h"

namespace {

// Every benchmark here follows the same path: quiet() swaps the settings, fill() populates the
// fake controllers, and a fresh SASResourceManager builds its cache from them. The fakes sit in
// function-local statics, so the benchmarks share one set of controllers while each has its own
// manager. The recorded calls are dropped by forgetCalls() while the timer is paused, so that
// clearing is not counted as build time.
constexpr int kControllers = 4;
constexpr int kDrivesPerController = 240;
constexpr int kVolumesPerController = 64;

// A function-local static, because kRegistered needs the address during static initialization; the
// factory is built on that first call.
qevtest::FakeFactory& factory() {
  static qevtest::FakeFactory f;
  return f;
}
const qevRegistryManager<IqevStorageControllerFactory*> kRegistered(&factory());

std::vector<qevtest::FakeController*>& controllers() {
  static std::vector<qevtest::FakeController*> list;
  return list;
}

// The fakes record every call; forget them so that only the manager's memory is measured.
void forgetCalls() {
  for (qevtest::FakeController* c : controllers()) c->clearCalls();
  factory().clearTimeline();
}

void fill() {
  // All three benchmarks call fill(), and the library may enter one function several times while
  // it settles the iteration count; a non-zero listed() returns before more controllers are added.
  if (factory().listed() != 0) return;
  for (int c = 0; c < kControllers; ++c) {
    auto* ctl = new qevtest::FakeController;
    controllers().push_back(ctl);
    qevStorageControllerInfo info;
    info.setModel("Broadcom / LSI MegaRAID 9560-16i Tri-Mode Internal RAID");
    info.setSerialNumber("SAMPLECTL" + std::to_string(c));
    info.setFirmwareVersion("5.220.02-3691");
    info.setProtocol("SAS/SATA");
    info.setDescription("PCI 0000:" + std::to_string(0x3b + c) + ":00.0 r001u05p1i03");
    info.setPhysicalLocation("000000000000003" + std::to_string(c));
    info.setState(QEV_STATE_OPTIMAL);
    info.setHealth(QEV_HEALTH_OK);
    ctl->setRecord(info);
    std::vector<qevDiskInfo> drives;
    for (int d = 0; d < kDrivesPerController; ++d) {
      qevDiskInfo disk;
      // The factor 1000 exceeds the 240 drives of a controller, so serial numbers never collide:
      // controller 2, drive 5 gives SAMPLEDRV2005.
      disk.setSerialNumber("SAMPLEDRV" + std::to_string(c * 1000 + d));
      disk.setModel("SAMPLEDRV1TB");
      disk.setCapacityBytes(1000204886016ULL);
      disk.setProtocol("SAS");
      disk.setMediaType("HDD");
      disk.setRevision("SN03");
      disk.setManufacturer("YX");
      disk.setSlot(std::to_string(d));
      disk.setPhysicalLocation("00000000000A" + std::to_string(1000 + d));
      disk.setState(QEV_STATE_RUNNING);
      disk.setHealth(QEV_HEALTH_OK);
      drives.push_back(disk);
    }
    ctl->setDrives(drives);
    std::vector<qevLogicalDiskInfo> volumes;
    for (int v = 0; v < kVolumesPerController; ++v) {
      qevLogicalDiskInfo vol;
      vol.setDurableName("600508E000000000" + std::to_string(c * 100000 + v));
      vol.setRAIDLevel("RAID1");
      vol.setCapacityBytes(999653638144ULL);
      vol.setDeviceName("/dev/sd" + std::to_string(v));
      for (int m = 0; m < 2; ++m) {
        // The id equals the number in a drive's serial, without the prefix. Controller 1, volume 3
        // names 1006 and 1007. With 64 volumes the highest index is 127, so the modulo only wraps
        // if the volumes outgrow half the drives.
        std::string id = std::to_string(c * 1000 + (2 * v + m) % kDrivesPerController);
        vol.addPhysicalDisk(id);
      }
      vol.setState(QEV_STATE_OPTIMAL);
      vol.setHealth(QEV_HEALTH_OK);
      volumes.push_back(vol);
    }
    ctl->setVolumes(volumes);
    factory().add(ctl);
  }
}

void quiet() {
  qev::Layout paths = qev::layout();
  paths.configFile = "/nonexistent/qev-bench/qev.conf";
  qev::testing::setLayout(paths);
  qev::testing::resetConfig();
  qev::testing::resetLogger();
}

// One build and the storage part of the document, written compactly; its size in bytes.
size_t document(SASResourceManager& rm) {
  rm.cacheBuild();
  static const char* const kMembers[] = {"StorageControllers", "Drives", "Volumes",
                                         "StorageEnclosures"};
  Json::Value body(Json::objectValue);
  // Types count from 1 and kMembers from 0, so type 3 lands under "Volumes"; the order of the
  // names must follow the manager's type numbers.
  for (int type = 1; type <= 4; ++type) {
    std::vector<Json::Value> list;
    rm.getInventoryJsonObject2(type, list);
    // A type without entries is left out of the document instead of appearing as an empty array.
    if (list.empty()) continue;
    Json::Value a(Json::arrayValue);
    // Values are moved, not copied, to keep deep copies of the JSON out of the measured time.
    for (Json::Value& e : list) a.append(std::move(e));
    body[kMembers[type - 1]] = std::move(a);
  }
  Json::Value doc(Json::objectValue);
  doc["HostDataCollection"] = std::move(body);
  return qev::writeCompact(doc).size();
}

// Takes the second field of statm, the resident pages, and scales it: with 4096-byte pages, 2500
// pages give 10000 KiB. Returns -1 when the file cannot be opened or parsed.
long residentKiB() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_StorageDocument(benchmark::State& state) {
  quiet();
  fill();
  SASResourceManager rm;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = document(rm);
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    forgetCalls();
    state.ResumeTiming();
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.counters["drives"] = kControllers * kDrivesPerController;
  state.counters["volumes"] = kControllers * kVolumesPerController;
}
BENCHMARK(BM_StorageDocument)->Unit(benchmark::kMillisecond);

void BM_StorageCacheBuild(benchmark::State& state) {
  quiet();
  fill();
  SASResourceManager rm;
  for (auto _ : state) {
    rm.cacheBuild();
    state.PauseTiming();
    forgetCalls();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StorageCacheBuild)->Unit(benchmark::kMillisecond);

void BM_StorageRebuilds(benchmark::State& state) {
  quiet();
  fill();
  SASResourceManager rm;
  for (int i = 0; i < 100; ++i) rm.cacheBuild();  // warm up the allocator
  forgetCalls();
  const long before = residentKiB();
  int n = 0;
  for (auto _ : state) {
    rm.cacheBuild();
    // Clearing every 100 builds bounds what the fakes accumulate without pausing the timer on each
    // iteration.
    if (++n % 100 == 0) {
      state.PauseTiming();
      forgetCalls();
      state.ResumeTiming();
    }
  }
  // Matches the clearing before the first reading, so neither figure includes recorded calls, even
  // if the iteration count stops being a multiple of 100.
  forgetCalls();
  const long after = residentKiB();
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_after_KiB"] = static_cast<double>(after);
  state.counters["rss_growth_KiB"] = static_cast<double>(after - before);
}
// The count is fixed so that the growth figure covers the same number of builds in every run.
BENCHMARK(BM_StorageRebuilds)->Iterations(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
