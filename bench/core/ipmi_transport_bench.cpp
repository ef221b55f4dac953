// Cost of the text command on the project's side: a 64 KiB document cut into 60-byte fragments
// and sent through the in-process controller, with a scripted clock so the 500 ms pause at the
// end of the transfer costs nothing. The figure to watch is the time per fragment.
#include <benchmark/benchmark.h>

#include <string>

#include "core/ipmi/IPMIUtils.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace {

void BM_TextCommand64KiB(benchmark::State& state) {
  qev::Layout paths = qev::layout();
  paths.configFile = "/nonexistent/qev-bench/qev.conf";
  qev::testing::setLayout(paths);
  qev::testing::resetConfig();
  qev::testing::resetLogger();
  qevtest::FakeClock clock;
  qevtest::FakeCommandRunner shell;
  qevtest::FakeIPMIController bmc;
  qevtest::ScopedClock c(&clock);
  qevtest::ScopedCommands s(&shell);
  qevtest::ScopedIPMIDevice d(&bmc);

  std::string doc(64 * 1024, 'x');
  const size_t stream = doc.size() + 1;
  const int64_t fragments = 1 + (stream - 33 + 56) / 57;
  ipmi::IPMIUtils caller;
  for (auto _ : state) {
    int verdict = caller.RMC_CLI_Cmd_Execution("WriteInventory", doc);
    benchmark::DoNotOptimize(verdict);
    state.PauseTiming();
    if (verdict != 0) state.SkipWithError("the controller did not take the command");
    bmc.clearRecords();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * fragments);
  state.counters["fragments"] = static_cast<double>(fragments);
  state.counters["per_fragment"] =
      benchmark::Counter(static_cast<double>(state.iterations() * fragments),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextCommand64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
