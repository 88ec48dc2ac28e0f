#pragma once
// A console reporter that also keeps each benchmark's adjusted real time, so
// a benchmark's main can print ratios against a baseline of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tarnel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the named run in the benchmark's own unit; 0 when it did not run.
  // The last run of that name.
  double find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second.back();
  }
  // The median of the runs of that name (registered more than once, to take
  // turns with a baseline); 0 when none ran.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Runs the benchmarks the command line selects through `reporter`; false
// when the command line holds arguments Google Benchmark does not know.
inline bool run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace tarnel::bench
