// Costs of the RAID monitoring on the system's side, through the RAID library stand-in:
//
//   BM_FullStorageBuild  one storage cache build of 4 controllers, 960 drives and 256 volumes,
//                        from the library's answers to the serialised storage members (the
//                        factory's discovery, every controller's record, drives and volumes,
//                        the storage manager's lists and their compact JSON). Reported: CPU
//                        time per build and the process's resident memory after the builds
//                        (rss_kib, growth_kib against the first ten builds).
//   BM_EventToTransport  one storelib notification from the callback to the record handed to the
//                        transport (an in-process management controller, a scripted clock so the
//                        transport's pause after each record costs nothing), 10 000 events on a
//                        controller with 8 drives; every event raises one drive event. Reported:
//                        CPU time per event and the resident memory growth over the run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/raid/raid_bench_host.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "raid/qevMegaRAIDControllerFactory.h"
#include "raid/qevStoreLibEvents.h"
#include "raid/qevStoreLibInterface.h"
#include "sim/storelib/qev_sim_storelib.h"
#include "storage/SASResourceManager.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace {

using qevbench::cpuSeconds;
using qevbench::StandInLoader;

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return 0;
}

struct Setup {
  StandInLoader loader;
  std::string path;
  Setup(const std::string& json) {
    void* h = qevbench::useStandIn(loader);
    char tmpl[] = "/tmp/qev-raid-bench-XXXXXX";
    path = std::string(mkdtemp(tmpl)) + "/raid.json";
    std::ofstream(path) << json;
    auto use = reinterpret_cast<qevSimStorelibUseFixtureFn>(dlsym(h, "qevSimStorelibUseFixture"));
    use(path.c_str());
  }
  ~Setup() { qev::setDynamicLoader(nullptr); }
};

void BM_FullStorageBuild(benchmark::State& state) {
  static Setup setup(qevbench::raidHost(4, 240, 64));
  SASResourceManager* rm = SASResourceManager::getInstance();
  rm->cacheBuild();  // the first build loads the library and creates the controllers
  long rssAfterTen = 0;
  int builds = 0;
  double cpu = 0;
  size_t entries = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    rm->cacheBuild();
    std::string text;
    std::vector<Json::Value> list;
    for (int type = 1; type <= 3; ++type) {
      list.clear();
      rm->getInventoryJsonObject2(type, list);
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      for (const Json::Value& v : list) text += Json::writeString(w, v);
      entries += list.size();
    }
    benchmark::DoNotOptimize(text);
    cpu += cpuSeconds() - start;
    if (++builds == 10) rssAfterTen = rssKiB();
  }
  state.counters["cpu_ms_per_build"] = 1000 * cpu / builds;
  state.counters["entries_per_build"] = static_cast<double>(entries / builds);
  state.counters["rss_kib"] = static_cast<double>(rssKiB());
  state.counters["growth_kib"] = rssAfterTen ? static_cast<double>(rssKiB() - rssAfterTen) : 0;
}
BENCHMARK(BM_FullStorageBuild)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_EventToTransport(benchmark::State& state) {
  static Setup setup(qevbench::raidHost(1, 8, 2));
  qevtest::FakeClock clock;
  qevtest::FakeCommandRunner shell;
  qevtest::FakeIPMIController bmc;
  qevtest::ScopedClock c(&clock);
  qevtest::ScopedCommands s(&shell);
  qevtest::ScopedIPMIDevice d(&bmc);
  qev::testing::markInventorySent();
  SASResourceManager::getInstance()->cacheBuild();  // controllers, records, registration

  // Drive 3 (enclosure 64, slot 3): predictive failure (539), then back Online (540), and again.
  _SL_EVENT_DETAIL_T fail, back;
  memset(&fail, 0, sizeof fail);
  fail.evt.locale = 0x2;
  fail.evt.code = 0x57;
  fail.evt.argType = 1;
  const uint8_t args[] = {3, 0, 64, 3};
  memcpy(fail.evt.args, args, sizeof args);
  snprintf(fail.evt.description, sizeof fail.evt.description,
           "Predictive failure: PD 03(e0x40/s3)");
  back = fail;
  back.evt.code = 0x72;
  back.evt.argType = 15;
  back.evt.args[8] = 24;  // Online
  snprintf(back.evt.description, sizeof back.evt.description,
           "State change on PD 03(e0x40/s3) to Online");

  // The in-process controller's and the command runner's own records (one version query per
  // event) are dropped every 1000 events; the growth is taken between two such points, so it is
  // the system's.
  long rssStart = 0;
  int events = 0;
  size_t records = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    AENCallBack(events % 2 ? &back : &fail);
    cpu += cpuSeconds() - start;
    if (++events % 1000 == 0) {
      state.PauseTiming();
      records += bmc.commands().size();
      bmc.clearRecords();
      shell.clearLog();
      if (events == 2000) rssStart = rssKiB();
      state.ResumeTiming();
    }
  }
  state.counters["cpu_us_per_event"] = 1e6 * cpu / events;
  state.counters["records"] = static_cast<double>(records);
  state.counters["growth_kib"] = static_cast<double>(rssKiB() - rssStart);
}
BENCHMARK(BM_EventToTransport)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
