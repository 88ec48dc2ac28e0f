#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel {

// Pixels four bytes each (red, green, blue, alpha), rows from the top.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A large-icon metric as the system reports it; 0 or less counts as 32.
std::uint32_t large_icon_dimension(int system_value);

// The program's own icon at the system's large-icon size, or none on any
// failure (nothing is reported).
std::optional<RgbaImage> load_default_window_icon();

}  // namespace tarnel
