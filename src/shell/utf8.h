#pragma once
#include <string>
#include <string_view>

namespace tarnel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_well_formed(std::string_view bytes);

// `bytes` read as UTF-8, each invalid sequence (each maximal ill-formed
// subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnel
