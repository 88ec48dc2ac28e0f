#pragma once
// The permission catalogue: for each built-in component, the permissions that
// could be granted for its commands and its default set. Data only: admission
// of page calls never reads it (the access list in command_authority.h is
// fixed data of its own).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnel {

enum class TargetPlatform { Windows, Linux, MacOS, Ios, Android };

struct ManifestPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<TargetPlatform>> platforms;
  std::optional<std::uint64_t> version;  // never 0 when present
};

struct ManifestPermissionSet {
  std::string identifier;
  std::string description;
  // Permission references in their stored order: a bare identifier names an
  // entry of the set's own manifest, "<manifest>:<identifier>" one of another
  // (split at the last colon; manifest names contain colons).
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<ManifestPermissionSet> default_set;
  // Byte order of identifier: every allow- before every deny-.
  std::map<std::string, ManifestPermission, std::less<>> permissions;
  std::map<std::string, ManifestPermissionSet, std::less<>> further_sets;
  std::optional<nlohmann::json> scope_schema;
};

// Manifest name to manifest, in byte order of the names.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

// The app component's command that reports the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "tarnel_version";

// The twelve manifests, from the built-in data.
PermissionCatalogue build_permission_catalogue();

// "updater" for "updater", "window" for "core:window": the component name
// under which pages send the manifest's commands.
std::string_view component_of_manifest(std::string_view manifest_name);

// "plugin:<component>|<command>"
std::string component_command_key(std::string_view component, std::string_view command);

// The command keys that a reference grants, read from `manifest_name`'s point
// of view: a set gives the union of its members, a permission its allowed
// commands. Throws std::out_of_range for a reference to nothing and
// std::logic_error for a set that contains itself.
std::set<std::string> resolve_permission_reference(const PermissionCatalogue& catalogue,
                                                   std::string_view manifest_name, std::string_view reference);

}  // namespace tarnel
