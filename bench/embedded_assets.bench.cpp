// Serving the embedded front end, against a bare brotli decode of the same
// streams into buffers it keeps, measured in the same run. Goal: lookup and
// answer add under 10 % to the decode, for all files together and per file
// (median ratio), each answer's memory let go as the web view lets it go.
// Beside them the page faults of a pass over all files: an answer written
// into fresh pages faults them in one by one. Also the table's lookup alone.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell/asset_serving.h"

namespace {

struct File {
  std::string key;
  std::string address;
  std::span<const std::uint8_t> stream;
  std::size_t plain_size = 0;
};

const tarnel::EmbeddedAssets& assets() {
  static const tarnel::EmbeddedAssets a = tarnel::embedded_assets();
  return a;
}

const std::vector<File>& files() {
  static const std::vector<File> list = [] {
    std::vector<File> out;
    for (const tarnel::AssetEntry& entry : assets().all_files()) {
      File f{std::string(entry.key), "tarnel://localhost" + std::string(entry.key), entry.compressed, 0};
      f.plain_size = assets().get_file(entry.key)->size();
      out.push_back(std::move(f));
    }
    return out;
  }();
  return list;
}

std::size_t plain_total() {
  std::size_t total = 0;
  for (const File& f : files()) total += f.plain_size;
  return total;
}

// The baseline: one-shot decode into a buffer of the known size.
void bare_decode(const File& f, std::vector<std::uint8_t>& out) {
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(f.stream.size(), f.stream.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
    std::abort();
  }
  benchmark::DoNotOptimize(out.data());
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration, as a counter of the run.
class FaultCount {
 public:
  explicit FaultCount(benchmark::State& state) : state_(state), start_(minor_faults()) {}
  ~FaultCount() {
    state_.counters["faults"] =
        benchmark::Counter(static_cast<double>(minor_faults() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

void BM_BareDecodeAll(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> buffers;
  for (const File& f : files()) buffers.emplace_back(f.plain_size);
  FaultCount faults(state);
  for (auto _ : state) {
    for (std::size_t i = 0; i < files().size(); ++i) bare_decode(files()[i], buffers[i]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_total()));
}

void BM_ServeAll(benchmark::State& state) {
  FaultCount faults(state);
  for (auto _ : state) {
    for (const File& f : files()) {
      tarnel::EmbeddedResponse response = tarnel::serve_embedded_request(assets(), f.address);
      benchmark::DoNotOptimize(response.body.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_total()));
}

void BM_GetFileAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const File& f : files()) {
      auto b = assets().get_file(f.key);
      benchmark::DoNotOptimize(b->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_total()));
}
BENCHMARK(BM_GetFileAll)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TableLookup(benchmark::State& state) {
  std::size_t i = 0;
  const auto& list = files();
  for (auto _ : state) {
    const tarnel::AssetEntry* entry = assets().table().find(list[i].key);
    benchmark::DoNotOptimize(entry);
    if (++i == list.size()) i = 0;
  }
}
BENCHMARK(BM_TableLookup)->Unit(benchmark::kNanosecond);

// Serving all files and the bare decode take turns, five rounds, so that
// other work on the machine weighs on both alike; the median round counts.
// Then one benchmark per file and way, side by side; the reporter keeps these
// out of the table and prints their medians.
void register_benchmarks() {
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("BM_BareDecodeAll", BM_BareDecodeAll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ServeAll", BM_ServeAll)->Unit(benchmark::kMillisecond);
  }
  for (std::size_t i = 0; i < files().size(); ++i) {
    benchmark::RegisterBenchmark(("file/bare/" + files()[i].key).c_str(),
                                 [i](benchmark::State& state) {
                                   std::vector<std::uint8_t> out(files()[i].plain_size);
                                   for (auto _ : state) bare_decode(files()[i], out);
                                 })
        ->MinTime(0.02);
    benchmark::RegisterBenchmark(("file/serve/" + files()[i].key).c_str(),
                                 [i](benchmark::State& state) {
                                   for (auto _ : state) {
                                     auto response = tarnel::serve_embedded_request(assets(), files()[i].address);
                                     benchmark::DoNotOptimize(response.body.data());
                                   }
                                 })
        ->MinTime(0.02);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        // Repeated runs: their median stands for them.
        if (run.aggregate_name == "median") seconds_[name].push_back(run.GetAdjustedRealTime() * time_unit_seconds(run));
      } else if (run.iterations > 0 && run.repetitions <= 1) {
        seconds_[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        if (auto it = run.counters.find("faults"); it != run.counters.end()) faults_[name].push_back(it->second.value);
      }
      if (name.rfind("file/", 0) != 0) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  static double time_unit_seconds(const Run& run) {
    switch (run.time_unit) {
      case benchmark::kNanosecond: return 1e-9;
      case benchmark::kMicrosecond: return 1e-6;
      case benchmark::kMillisecond: return 1e-3;
      default: return 1;
    }
  }

  // The median of the runs of that name.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : median(it->second);
  }
  double faults(const std::string& name) const {
    auto it = faults_.find(name);
    return it == faults_.end() ? -1 : median(it->second);
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, std::vector<double>> faults_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::vector<double> serve, bare, ratios;
  for (const File& f : files()) {
    double s = reporter.seconds("file/serve/" + f.key), b = reporter.seconds("file/bare/" + f.key);
    if (s <= 0 || b <= 0) continue;
    serve.push_back(s);
    bare.push_back(b);
    ratios.push_back(s / b);
  }
  std::printf("\n%zu files, %zu bytes compressed to %zu\n", files().size(), plain_total(), [] {
    std::size_t n = 0;
    for (const File& f : files()) n += f.stream.size();
    return n;
  }());
  if (!ratios.empty()) {
    const double ratio = median(ratios);
    std::printf("per file: median serve_embedded_request %.2f us, median bare decode %.2f us, "
                "median ratio serve/bare %.3f (goal < 1.10): %s\n",
                median(serve) * 1e6, median(bare) * 1e6, ratio, ratio < 1.10 ? "met" : "NOT met");
  }
  double all_serve = reporter.seconds("BM_ServeAll"), all_bare = reporter.seconds("BM_BareDecodeAll");
  if (all_serve > 0 && all_bare > 0) {
    const double ratio = all_serve / all_bare;
    std::printf("all files: serve %.1f MB/s, bare decode %.1f MB/s, ratio serve/bare %.3f (goal < 1.10): %s\n",
                plain_total() / all_serve / 1e6, plain_total() / all_bare / 1e6, ratio, ratio < 1.10 ? "met" : "NOT met");
  }
  if (double serve = reporter.faults("BM_ServeAll"), bare = reporter.faults("BM_BareDecodeAll"); serve >= 0 && bare >= 0) {
    std::printf("page faults in a pass over all files: serve %.1f, bare decode %.1f\n", serve, bare);
  }
  if (double lookup = reporter.seconds("BM_TableLookup"); lookup > 0) {
    std::printf("table lookup alone: %.1f ns\n", lookup * 1e9);
  }
  benchmark::Shutdown();
  return 0;
}
