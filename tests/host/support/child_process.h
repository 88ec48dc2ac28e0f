#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs a program to its end. `environment` changes the inherited environment:
// a value sets the variable, none removes it.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {},
                      int timeout_seconds = 60);

}  // namespace tarnel
