#pragma once
// The JSON text of a print_raw call carrying `size` bytes as an array of
// numbers, built once per size and kept for the rest of the run; and the
// reading of its arguments that the benchmarks time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>

#include "shell/command_args.h"

namespace tarnel::bench {

inline const std::string& print_raw_call_text(std::size_t size) {
  static std::map<std::size_t, std::string> texts;
  std::string& text = texts[size];
  if (text.empty()) {
    text = R"({"kind":"network","address":"127.0.0.1:9100","data":[)";
    for (std::size_t i = 0; i < size; ++i) {
      if (i) text.push_back(',');
      text.append(std::to_string((i * 131 + 7) & 0xFF));
    }
    text.append("]}");
  }
  return text;
}

// Reads print_raw's three arguments as the command does. False, with the
// benchmark marked failed, when the byte list is not the `size` bytes sent.
inline bool read_print_raw_args(benchmark::State& state, const CommandRequest& request, std::size_t size) {
  auto kind = arg_string(request, "kind");
  auto address = arg_string(request, "address");
  auto data = arg_bytes(request, "data");
  if (!data.ok() || (*data).size() != size) {
    state.SkipWithError("decoding failed");
    return false;
  }
  benchmark::DoNotOptimize(kind);
  benchmark::DoNotOptimize(address);
  benchmark::DoNotOptimize(data);
  return true;
}

}  // namespace tarnel::bench
