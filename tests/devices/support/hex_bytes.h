#pragma once
// Bytes as lower-case hex digits and back: how the Windows tests and their
// Linux-side host pass bytes in a line of text.
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::devices::testing {

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

inline std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace tarnel::devices::testing
