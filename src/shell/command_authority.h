#pragma once
// The command access list: which page calls reach a component or the
// application's command handler. Built once with the application context and
// never changed; admission takes the authority's lock only for the lookup.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/glob_pattern.h"
#include "shell/permission_catalogue.h"

namespace tarnel {

// The framework command by which a page collects data streamed to it over a
// channel. It passes admission without an entry, from any page and window.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// Only the main window's pages are granted anything.
inline constexpr std::string_view kGrantedWindowLabel = "main";

// An address pattern for grants to remote pages.
struct UrlPattern {
  std::string text;
  GlobPattern glob;
  // False when the address is no URL at all.
  bool matches(std::string_view address) const;
};
std::optional<UrlPattern> compile_url_pattern(std::string_view text, std::string* error = nullptr);

// Where a grant may be used from.
struct GrantOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  // Remote only; compiled once and shared by all copies of the grant.
  std::shared_ptr<const UrlPattern> remote;

  static GrantOrigin local() { return {}; }
  static GrantOrigin remote_matching(std::shared_ptr<const UrlPattern> pattern) {
    return {Kind::Remote, std::move(pattern)};
  }
};

// Where a call comes from.
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string address;  // Remote only
};

// One grant. Records are values: a lookup hands out copies.
struct ResolvedCommandPermission {
  GrantOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// Command key ("plugin:<component>|<command>" or a bare application command)
// to its grants, in byte order of the keys; looked up without a copy of the key.
using CommandPermissionMap = std::map<std::string, std::vector<ResolvedCommandPermission>, std::less<>>;

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};
// What a component keeps per command scope once it has read it. No component
// of this program has scopes, so none is ever filled.
struct ScopeStateCache {};

struct ResolvedAccessTables {
  CommandPermissionMap allowed_commands;
  CommandPermissionMap denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;
  bool has_app_manifest = false;
};

class CommandAuthority {
 public:
  // Grants nothing; admits only application commands from local pages and the
  // channel fetch.
  CommandAuthority();
  CommandAuthority(CommandAuthority&&) noexcept = default;
  CommandAuthority& operator=(CommandAuthority&&) noexcept = default;

  const PermissionCatalogue& manifests() const { return manifests_; }
  const CommandPermissionMap& allowed_commands() const { return tables_.allowed_commands; }
  const CommandPermissionMap& denied_commands() const { return tables_.denied_commands; }
  const std::map<std::uint64_t, ResolvedScope>& command_scopes() const { return tables_.command_scopes; }
  const std::map<std::uint64_t, ScopeStateCache>& scope_state_caches() const { return scope_caches_; }
  const std::map<std::string, ResolvedScope, std::less<>>& global_scopes() const { return tables_.global_scopes; }
  bool has_app_manifest() const { return tables_.has_app_manifest; }

  // Guards the lookup of a call. (A moved-from authority has none and must
  // not be used.)
  std::mutex& lock() const { return *lock_; }

 private:
  friend CommandAuthority build_command_authority(PermissionCatalogue manifests, ResolvedAccessTables tables);
  PermissionCatalogue manifests_;
  ResolvedAccessTables tables_;
  std::map<std::uint64_t, ScopeStateCache> scope_caches_;
  std::unique_ptr<std::mutex> lock_;
};

// Takes everything by value; prepares a state cache per command scope.
CommandAuthority build_command_authority(PermissionCatalogue manifests, ResolvedAccessTables tables);

// Inserts one key with its grants; returns what the key held before, if anything.
std::optional<std::vector<ResolvedCommandPermission>> insert_resolved_command(
    CommandPermissionMap& map, std::string key, std::vector<ResolvedCommandPermission> records);

// The main window's 97 grants, from the fixed list: each a Local grant for
// windows labelled "main" (compiled once). A pattern that does not compile is
// fatal.
CommandPermissionMap build_allowed_commands();

// A whole-label, case-sensitive glob; none with the reason in *error.
std::optional<GlobPattern> compile_window_pattern(std::string_view text, std::string* error = nullptr);

// Whether a page address belongs to a scheme the shell serves itself (its
// pages' scheme or the bridge's) on the host "localhost", any port.
bool is_local_page(std::string_view page_address);
CallOrigin origin_of_page(std::string_view page_address);

bool origin_matches(const GrantOrigin& grant, const CallOrigin& call);

// The grants (copies) for a call, or none. The caller holds the lock.
std::optional<std::vector<ResolvedCommandPermission>> resolve_command_access(const CommandAuthority& authority,
                                                                             std::string_view command_key,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             const CallOrigin& origin);

struct CommandAdmission {
  enum class Kind {
    Admitted,   // by its grants (`records`), or the channel fetch (no records)
    Unchecked,  // an application command from a local page: goes to the handler
    Refused,    // `refusal` is the call's error text
  };
  Kind kind = Kind::Refused;
  std::vector<ResolvedCommandPermission> records;
  std::string refusal;

  bool admitted() const { return kind != Kind::Refused; }
};

// The admission step for one call, with the command text exactly as the page
// sent it.
CommandAdmission admit_command(const CommandAuthority& authority, std::string_view command,
                               std::string_view window_label, std::string_view webview_label,
                               std::string_view page_address);

// "Command <command> not allowed by ACL"
std::string command_refusal_text(std::string_view command);

}  // namespace tarnel
