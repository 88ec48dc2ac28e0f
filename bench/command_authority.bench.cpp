// Cost of admitting one page call (goal: well under a microsecond), for a
// granted command, a refused one and an application command, each beside a
// bare ordered-map lookup of the same key measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "shell/command_authority.h"
#include "support/ratio_reporter.h"

namespace {

// Built once, on the first call, from the permission catalogue and tables that hold only the
// allowed commands. Every benchmark shares it, so its construction is never timed.
const tarnel::CommandAuthority& authority() {
  static const tarnel::CommandAuthority built = [] {
    tarnel::ResolvedAccessTables tables;
    tables.allowed_commands = tarnel::build_allowed_commands();
    return tarnel::build_command_authority(tarnel::build_permission_catalogue(), std::move(tables));
  }();
  return built;
}

constexpr const char* kPage = "tarnel://localhost/pos/";

// std::less<> lets find take the string_view directly, with no std::string built per lookup. The
// keys are copied from the authority's allowed commands, so the map is the same size as the one
// admission searches.
void BM_BaselineMapFind(benchmark::State& state) {
  std::map<std::string, int, std::less<>> keys;
  for (const auto& entry : authority().allowed_commands()) keys.emplace(entry.first, 0);
  std::string_view key = "plugin:app|version";
  for (auto _ : state) {
    auto it = keys.find(key);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BaselineMapFind);

// The outcome is checked once, outside the timed loop; if the command is not sorted as expected,
// the run stops with an error instead of timing the wrong path.
void admit(benchmark::State& state, const char* command, tarnel::CommandAdmission::Kind expected) {
  if (tarnel::admit_command(authority(), command, "main", "main", kPage).kind != expected) {
    state.SkipWithError("unexpected admission outcome");
    return;
  }
  for (auto _ : state) {
    tarnel::CommandAdmission admission = tarnel::admit_command(authority(), command, "main", "main", kPage);
    benchmark::DoNotOptimize(admission);
  }
}

void BM_AdmitGranted(benchmark::State& state) {
  admit(state, "plugin:app|version", tarnel::CommandAdmission::Kind::Admitted);
}
BENCHMARK(BM_AdmitGranted);

void BM_AdmitRefused(benchmark::State& state) {
  admit(state, "plugin:process|exit", tarnel::CommandAdmission::Kind::Refused);
}
BENCHMARK(BM_AdmitRefused);

// read_scale is expected to pass as Unchecked.
void BM_AdmitApplicationCommand(benchmark::State& state) {
  admit(state, "read_scale", tarnel::CommandAdmission::Kind::Unchecked);
}
BENCHMARK(BM_AdmitApplicationCommand);

}  // namespace

int main(int argc, char** argv) {
  tarnel::bench::RatioReporter reporter;
  if (!tarnel::bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double baseline = reporter.find("BM_BaselineMapFind");
  // Without a positive baseline no ratios can be formed, so nothing is printed and the exit code
  // is still 0.
  if (baseline <= 0) return 0;
  std::printf("\nadmission against a bare map lookup of the same key (%.1f ns):\n", baseline);
  for (const char* name : {"BM_AdmitGranted", "BM_AdmitRefused", "BM_AdmitApplicationCommand"}) {
    const double ns = reporter.find(name);
    if (ns <= 0) continue;
    // For example, 120 ns against a 30 ns baseline prints x4.0 and "under"; a time of 1000 ns or
    // more prints "OVER".
    std::printf("  %-28s %8.1f ns  x%.1f  (%s one microsecond)\n", name, ns, ns / baseline,
                ns < 1000.0 ? "under" : "OVER");
  }
  return 0;
}
