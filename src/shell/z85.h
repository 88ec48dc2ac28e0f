#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnel {
// Z85 (ZeroMQ RFC 32): each 4 bytes, read big-endian, become five base-85
// digits, most significant first. The input length must be a multiple of 4;
// none otherwise.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
}  // namespace tarnel
