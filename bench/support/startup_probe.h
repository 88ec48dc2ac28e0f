#pragma once
// Time from a process's start to its first web view's first finished load.
//
// The child gets GTK_MODULES pointing at the load probe (bench/probe), which
// writes the moment of the first WEBKIT_LOAD_FINISHED to a pipe; the clock
// starts right before the child is spawned. The child and its process group
// (its web and network processes die with it) are killed as soon as the
// moment is known, so nothing of its shutdown is measured.
//
//   double ms = tarnel::bench::start_to_load_finished_ms({TARNEL_EXE});
//
// Needs a display (run under scripts/with-display.sh). Returns a negative
// value when the child ends or 60 s pass without a finished load.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::bench {

// Absolute path of the load probe module (set by the build).
const char* load_probe_path();

double start_to_load_finished_ms(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {});

// The same start, and the memory of the child's own process (not its web
// and network processes) `settle_ms` after the finished load, from
// /proc/<pid>/smaps_rollup. Negative figures when there was no load.
struct StartMeasurement {
  double ms = -1;
  double rss_kib = -1;  // resident set size
  double pss_kib = -1;  // proportional set size: shared pages split among their users
  double uss_kib = -1;  // unique set size: pages of this process alone
};
StartMeasurement start_and_measure(const std::vector<std::string>& argv,
                                   const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                                   int settle_ms);

}  // namespace tarnel::bench
