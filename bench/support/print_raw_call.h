#pragma once
// The JSON text of a print_raw call carrying `size` bytes as an array of
// numbers, built once per size and kept for the rest of the run.
#include <cstddef>
#include <map>
#include <string>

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

}  // namespace tarnel::bench
