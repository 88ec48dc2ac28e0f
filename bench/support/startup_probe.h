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

}  // namespace tarnel::bench
