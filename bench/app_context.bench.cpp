// Cost of assembling the application context, beside the program's whole
// start-up (process start to the start page's first load) measured in the
// same run.
#include <benchmark/benchmark.h>

#include "shell/app_context.h"

namespace {

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    tarnel::AppContext context = tarnel::build_app_context(tarnel::embedded_assets());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
