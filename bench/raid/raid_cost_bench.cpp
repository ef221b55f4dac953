// What one RAID event and one storage build cost in RAID library commands, as the controllers grow,
// through the RAID library stand-in (its own command count):
//
//   BM_DriveEventCost/C    one drive notification from the callback to the records handed to the
//                          transport, on a host of C controllers (64 drives, 8 volumes each; every
//                          eighth drive SATA, whose vendor log is read through the controller).
//                          C = 0 stands for the sample host (sim/hosts/sample/raid.json).
//   BM_BatteryEventCost/C  one battery notification of the first controller (the sample host's
//                          second card) to its record handed to the transport.
//   BM_StorageBuildCost/C  one storage cache build of the same hosts.
//
// Reported per event or per build: commands (all library commands), drive_lists (the drive-list
// commands: one per controller for each rebuild of the drive part of the cache), ctrl_lists (the
// controller-list commands), the CPU time, and for events the management-controller records.
// No figure is checked; run build/normal/bench/raid/raid_cost_bench and read the counters.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/raid/raid_bench_host.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "raid/qevStoreLibEvents.h"
#include "raid/qevStoreLibRecords.h"
#include "sim/storelib/qev_sim_storelib.h"
#include "storage/SASResourceManager.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace {

using qevbench::cpuSeconds;
using qevbench::StandInLoader;

// The daemon's side in process: the stand-in by its full path, an in-process management
// controller, a scripted clock (the transport's pause after each record costs nothing).
struct Setup {
  StandInLoader loader;
  qevSimStorelibUseFixtureFn use = nullptr;
  qevSimStorelibCommandCountFn count = nullptr;
  std::string dir;
  qevtest::FakeClock clock;
  qevtest::FakeCommandRunner shell;
  qevtest::FakeIPMIController bmc;
  qevtest::ScopedClock scopedClock{&clock};
  qevtest::ScopedCommands scopedShell{&shell};
  qevtest::ScopedIPMIDevice scopedBmc{&bmc};

  Setup() {
    void* h = qevbench::useStandIn(loader);
    char tmpl[] = "/tmp/qev-raid-cost-XXXXXX";
    dir = mkdtemp(tmpl);
    use = reinterpret_cast<qevSimStorelibUseFixtureFn>(dlsym(h, "qevSimStorelibUseFixture"));
    count = reinterpret_cast<qevSimStorelibCommandCountFn>(dlsym(h, "qevSimStorelibCommandCount"));
    qev::testing::markInventorySent();
  }
  // The host of `controllers` controllers (0: the sample host) in force, its controllers
  // discovered and registered for events.
  void host(int controllers) {
    std::string path = QEV_SOURCE_DIR "/sim/hosts/sample/raid.json";
    if (controllers > 0) {
      path = dir + "/raid-" + std::to_string(controllers) + ".json";
      std::ofstream(path) << qevbench::raidHost(controllers, 64, 8, 8);
    }
    use(path.c_str());
    // The factory follows a changed controller list at its next build: two builds settle it.
    for (int i = 0; i < 3; ++i) SASResourceManager::getInstance()->cacheBuild();
    bmc.clearRecords();
    shell.clearLog();
  }
  unsigned commands(unsigned type = 255, unsigned code = 255) { return count(type, code); }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

struct Counts {
  unsigned all, driveLists, ctrlLists;
};
Counts counts() {
  Setup& s = setup();
  return {s.commands(), s.commands(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_PD_LIST),
          s.commands(QEV_SL_CMD_TYPE_LIBRARY, QEV_SL_LIB_GET_CTRL_LIST)};
}

void report(benchmark::State& state, const Counts& before, const Counts& after, double cpu, int n,
            const char* cpuName, double cpuScale) {
  state.counters["commands"] = static_cast<double>(after.all - before.all) / n;
  state.counters["drive_lists"] = static_cast<double>(after.driveLists - before.driveLists) / n;
  state.counters["ctrl_lists"] = static_cast<double>(after.ctrlLists - before.ctrlLists) / n;
  state.counters[cpuName] = cpuScale * cpu / n;
}

void BM_DriveEventCost(benchmark::State& state) {
  const int controllers = static_cast<int>(state.range(0));
  setup().host(controllers);
  // Drive 3 of controller 0 (the sample host: device 8 in enclosure 64 slot 1): a predictive
  // failure (539), then back Online (540), and again.
  const uint8_t device = controllers == 0 ? 8 : 3, slot = controllers == 0 ? 1 : 3;
  _SL_EVENT_DETAIL_T fail, back;
  memset(&fail, 0, sizeof fail);
  fail.evt.locale = 0x2;
  fail.evt.code = 0x57;
  fail.evt.argType = 1;
  const uint8_t args[] = {device, 0, 64, slot};
  memcpy(fail.evt.args, args, sizeof args);
  snprintf(fail.evt.description, sizeof fail.evt.description, "Predictive failure");
  back = fail;
  back.evt.code = 0x72;
  back.evt.argType = 15;
  back.evt.args[8] = 24;  // Online
  snprintf(back.evt.description, sizeof back.evt.description, "State change to Online");

  const Counts before = counts();
  int events = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    AENCallBack(events % 2 ? &back : &fail);
    cpu += cpuSeconds() - start;
    ++events;
  }
  report(state, before, counts(), cpu, events, "cpu_us", 1e6);
  state.counters["records"] = static_cast<double>(setup().bmc.commands().size());
  setup().bmc.clearRecords();
}
BENCHMARK(BM_DriveEventCost)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

void BM_BatteryEventCost(benchmark::State& state) {
  const int controllers = static_cast<int>(state.range(0));
  setup().host(controllers);
  _SL_EVENT_DETAIL_T n;
  memset(&n, 0, sizeof n);
  n.ctrlId = controllers == 0 ? 1 : 0;
  n.evt.locale = 0x8;
  n.evt.code = 0x8E;  // discharging: 1179 every time
  snprintf(n.evt.description, sizeof n.evt.description, "Battery is discharging");

  const Counts before = counts();
  int events = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    AENCallBack(&n);
    cpu += cpuSeconds() - start;
    ++events;
  }
  report(state, before, counts(), cpu, events, "cpu_us", 1e6);
  state.counters["records"] = static_cast<double>(setup().bmc.commands().size());
  setup().bmc.clearRecords();
}
BENCHMARK(BM_BatteryEventCost)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

void BM_StorageBuildCost(benchmark::State& state) {
  setup().host(static_cast<int>(state.range(0)));
  SASResourceManager* rm = SASResourceManager::getInstance();
  const Counts before = counts();
  int builds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    rm->cacheBuild();
    cpu += cpuSeconds() - start;
    ++builds;
  }
  report(state, before, counts(), cpu, builds, "cpu_ms", 1e3);
}
BENCHMARK(BM_StorageBuildCost)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
