#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_well_formed(std::string_view bytes);

// `bytes` read as UTF-8, each invalid sequence (each maximal ill-formed
// subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 as UTF-8; nullopt when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
// The same with U+FFFD in place of each unpaired surrogate.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// UTF-8 as UTF-16, characters above U+FFFF as surrogate pairs; each invalid
// sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);

}  // namespace tarnel
