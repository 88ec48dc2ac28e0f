/*
 * Parses semantic version text into a Version, or returns a VersionError whose message quotes the
 * input. The text is taken apart from the right: build metadata after the first plus, then the
 * pre-release after the first dash of what remains, then exactly three dot-separated numbers. The
 * helpers check identifier characters, leading zeros and 64-bit range.
 */
#include "shell/semver.h"

#include <limits>

namespace tarnel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric component: digits, no leading zero unless it is "0", fits in 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  // "0" passes; "00" and "01" fail.
  if (text.size() > 1 && text[0] == '0') return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The overflow test runs before multiplying. For 18446744073709551616 the value at the last
    // digit is 1844674407370955161 and (max − 6) / 10 is 1844674407370955160, so it fails. For
    // ...615 the bound is ...161, so it passes.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // Only pre-releases forbid leading zeros: pre-release "01" fails, while build metadata "001"
    // and pre-release "0a1" (not all digits) pass.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::variant<Version, VersionError> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The plus is split off first because build metadata may contain dashes. For "1.2.3-rc.1+b-7"
  // the build is "b-7", then the first dash of "1.2.3-rc.1" gives the pre-release "rc.1".
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return VersionError{"invalid build metadata in version \"" + std::string(text) + "\""};
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return VersionError{"invalid pre-release in version \"" + std::string(text) + "\""};
    v.pre = std::string(pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return VersionError{"version \"" + std::string(text) + "\" does not have exactly three numbers"};
    }
    std::string_view number = last ? rest : rest.substr(0, dot);
    if (!parse_number(number, *parts[i])) {
      return VersionError{"invalid number \"" + std::string(number) + "\" in version \"" + std::string(text) + "\""};
    }
    if (!last) rest = rest.substr(dot + 1);
  }
  return v;
}

}  // namespace tarnel
