// Cost of assembling the application context, printed beside the program's
// whole start-up (process start to the start page's first finished load)
// measured in the same run. Run under a display: scripts/with-display.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/app_context.h"
#include "support/startup_probe.h"

namespace {

// Each iteration builds a whole context from the embedded assets; DoNotOptimize keeps the compiler
// from dropping the unused result, so the full build is timed.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    tarnel::AppContext context = tarnel::build_app_context(tarnel::embedded_assets());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// Takes the vector by value so sorting leaves the caller's copy alone; it returns the upper middle
// element, which for the odd counts used here (201 and 7) is the true median: index 100 and index
// 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times the build itself outside the benchmark framework, in milliseconds, so it can be set beside
// the start-up time in the same unit.
double median_context_ms() {
  std::vector<double> runs;
  for (int i = 0; i < 201; ++i) {
    auto start = std::chrono::steady_clock::now();
    tarnel::AppContext context = tarnel::build_app_context(tarnel::embedded_assets());
    benchmark::DoNotOptimize(context);
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(runs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Seven launches of the program; a negative time means the start page never finished loading,
  // and the run stops with no ratio printed.
  std::vector<double> starts;
  for (int i = 0; i < 7; ++i) {
    double ms = tarnel::bench::start_to_load_finished_ms({TARNEL_EXE});
    if (ms < 0) {
      std::fprintf(stderr, "the program did not finish loading its start page (is a display set?)\n");
      return 1;
    }
    starts.push_back(ms);
  }
  const double context_ms = median_context_ms();
  const double start_ms = median(starts);
  std::printf("build_app_context median: %.4f ms\n", context_ms);
  std::printf("start-up to first page load median: %.1f ms\n", start_ms);
  // For example, 0.05 ms against 400 ms prints 0.00013 (0.013 %).
  std::printf("ratio context / start-up: %.5f (%.3f %%)\n", context_ms / start_ms, 100.0 * context_ms / start_ms);
  return 0;
}
