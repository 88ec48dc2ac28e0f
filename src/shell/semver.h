#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnel {

// A semantic version (semver.org 2.0.0).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, without the "-"; empty when none
  std::string build;  // build metadata, without the "+"; empty when none
  bool operator==(const Version&) const = default;
};

struct VersionError {
  std::string message;
};

std::variant<Version, VersionError> parse_version(std::string_view text);

}  // namespace tarnel
