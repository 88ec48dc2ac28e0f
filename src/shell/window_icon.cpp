/*
 * Turns a reported large-icon metric into pixels, with 32 as the fallback.
 */
#include "shell/window_icon.h"

namespace tarnel {
std::uint32_t large_icon_dimension(int system_value) {
  return system_value <= 0 ? 32u : static_cast<std::uint32_t>(system_value);
}
}  // namespace tarnel
