/*
 * Checks, repairs and converts between UTF-8 and UTF-16. sequence_at judges one UTF-8 sequence
 * from its lead byte and the allowed range of its second byte. utf8_well_formed calls it behind an
 * eight-byte ASCII fast path, and utf8_lossy calls it to copy good sequences and replace bad ones.
 * The UTF-16 conversions join surrogate pairs into code points and append their UTF-8 bytes.
 * utf8_to_utf16 repairs its input first, so its decoder only meets well-formed sequences.
 */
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
    // Continuation bytes 0x80–0xBF, overlong leads 0xC0–0xC1 and 0xF5–0xFF all land here with bad
    // = 1.
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // A sequence cut short by the end is one subpart: a trailing "E2 82" gives bad = 2 and a
    // single U+FFFD.
    if (pos + k >= s.size()) {
      bad = k;
      return 0;
    }
    std::uint8_t b = byte(pos + k);
    std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // The bytes before position k form the maximal ill-formed subpart. "E0 80" fails at k = 1
    // (0x80 is below 0xA0), so only the lead is replaced. "E2 82 41" fails at k = 2, so two bytes
    // become one U+FFFD and "A" is read next.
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
      // memcpy avoids an unaligned load; the mask tests every byte, so byte order does not matter.
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos == bytes.size()) break;
    // The word that stopped the fast path may begin with ASCII bytes, which are stepped over
    // singly until the high-bit byte.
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
      // bad is at least 1, so the loop always advances.
      pos += bad;
    }
  }
  return out;
}

}  // namespace tarnel

namespace tarnel {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// False at the first unpaired surrogate unless `lossy`, which puts U+FFFD
// in its place.
bool utf16_into(std::u16string_view units, std::string& out, bool lossy) {
  // Each unit yields at least one byte, so this reserve is a lower bound.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A pair needs a high surrogate (D800–DBFF) followed by a low one (DC00–DFFF); a lone low
      // surrogate or a high one at the end is unpaired.
      const bool paired = unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
      if (paired) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
        ++i;
      } else if (lossy) {
        c = 0xFFFD;
      } else {
        return false;
      }
    }
    append_utf8(out, c);
  }
  return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  if (!utf16_into(units, out, false)) return std::nullopt;
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  // The result is ignored because lossy mode never returns false.
  utf16_into(units, out, true);
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::string repaired;
  // Repairing first keeps the decoder below from reading a truncated sequence past the end.
  if (!utf8_well_formed(bytes)) {
    repaired = utf8_lossy(bytes);
    bytes = repaired;
  }
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[i + k])); };
    char32_t c;
    if (b(0) < 0x80) {
      c = b(0);
      i += 1;
    } else if (b(0) < 0xE0) {
      c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      i += 2;
    } else if (b(0) < 0xF0) {
      c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      i += 3;
    } else {
      c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      i += 4;
    }
    if (c >= 0x10000) {
      // Reverses the pairing: 0x1F600 − 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D and
      // the low unit is 0xDC00 + 0x200.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace tarnel
