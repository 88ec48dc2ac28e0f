#pragma once
#include <cstdint>
#include <span>

namespace tarnel {
// Fills `out` from the operating system's random source; a failure is fatal.
void fill_os_random(std::span<std::uint8_t> out);
}  // namespace tarnel
