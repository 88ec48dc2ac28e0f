#include "shell/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel {
namespace {

// Length of the well-formed sequence at `pos`; 0 when it is ill-formed, with
// `bad` set to the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(pos);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (pos + k >= s.size()) {
      bad = k;
      return 0;
    }
    std::uint8_t b = byte(pos + k);
    std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      bad = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

bool utf8_well_formed(std::string_view bytes) {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    // Pages are mostly ASCII: eight bytes at a time while no high bit is set.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos == bytes.size()) break;
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = sequence_at(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    std::size_t n = sequence_at(bytes, pos, bad);
    if (n) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    }
  }
  return out;
}

}  // namespace tarnel
