/*
 * Decides which page calls may reach a command. It derives a call's origin from the page address,
 * the page being local when its scheme is one the shell serves and its host is the page host. It
 * then looks up the command's deny and allow grants under the authority's lock and chooses
 * Admitted, Unchecked or Refused. The main window's allow table is built once from a fixed,
 * space-separated command list per component, each entry getting the same Local grant for the main
 * window label. Deny matches are checked before any grant.
 */
#include "shell/command_authority.h"

#include "shell/fatal.h"
#include "shell/origins.h"

namespace tarnel {

namespace {

// The main window's grants, per component, each list in byte order: what the
// core default set, the updater default set and process `allow-restart`
// grant. Fixed here rather than resolved at start.
struct ComponentGrants {
  std::string_view component;
  std::string_view commands;
};

// Commands in each list are separated by single spaces; build_allowed_commands splits them and
// skips any empty piece.
constexpr ComponentGrants kMainWindowGrants[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows tarnel_version "
     "version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "restart"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
     "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point "
     "outer_position outer_size primary_monitor scale_factor scene_identifier theme title"},
};

constexpr std::string_view kComponentPrefix = "plugin:";

// Only ASCII letters are folded, so bytes outside A–Z compare exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an address, or empty when it has none.
std::string_view scheme_of(std::string_view address) {
  // A leading colon or any bad character before the first colon means no scheme, so "/a:b" and
  // ":x" give empty.
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(address[i], i == 0)) return {};
  }
  return address.substr(0, colon);
}

// The host of "scheme://[userinfo@]host[:port]/...", or none without an authority.
std::optional<std::string_view> host_of(std::string_view address, std::string_view scheme) {
  // rest starts just after "scheme:". Without "//" there is no authority and so no host.
  std::string_view rest = address.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 literal keeps its brackets, and a ':' inside it is not taken as a port; when
  // ']' is missing the whole authority is returned.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool UrlPattern::matches(std::string_view address) const {
  // Text without a scheme never matches, even when the glob alone would accept it.
  if (scheme_of(address).empty()) return false;
  return glob.matches(address);
}

std::optional<UrlPattern> compile_url_pattern(std::string_view text, std::string* error) {
  auto glob = compile_glob(text, error);
  if (!glob) return std::nullopt;
  return UrlPattern{std::string(text), std::move(*glob)};
}

// The mutex lives on the heap because std::mutex cannot be moved; this lets the defaulted moves
// carry the authority.
CommandAuthority::CommandAuthority() : lock_(std::make_unique<std::mutex>()) {}

CommandAuthority build_command_authority(PermissionCatalogue manifests, ResolvedAccessTables tables) {
  CommandAuthority authority;
  authority.manifests_ = std::move(manifests);
  authority.tables_ = std::move(tables);
  // One empty cache is made for each command scope id, so scope_state_caches() has the same keys
  // as command_scopes().
  for (const auto& entry : authority.tables_.command_scopes) authority.scope_caches_.emplace(entry.first, ScopeStateCache{});
  return authority;
}

std::optional<std::vector<ResolvedCommandPermission>> insert_resolved_command(
    CommandPermissionMap& map, std::string key, std::vector<ResolvedCommandPermission> records) {
  // When the key is new, records is moved into the map and nothing is returned.
  auto [it, inserted] = map.try_emplace(std::move(key), std::move(records));
  if (inserted) return std::nullopt;
  // try_emplace left `records` untouched when the key was there.
  std::vector<ResolvedCommandPermission> previous = std::move(it->second);
  it->second = std::move(records);
  return previous;
}

CommandPermissionMap build_allowed_commands() {
  std::string error;
  std::optional<GlobPattern> main_window = compile_window_pattern(kGrantedWindowLabel, &error);
  // The pattern is a fixed constant, so failing to compile it stops the process instead of leaving
  // a table without grants.
  if (!main_window) fatal(error);
  // Local origin only, the main window pattern, no webview patterns and no scope. Every command
  // shares a copy of this grant.
  const ResolvedCommandPermission grant{GrantOrigin::local(), {*main_window}, {}, std::nullopt};

  CommandPermissionMap allowed;
  for (const ComponentGrants& component : kMainWindowGrants) {
    std::string_view commands = component.commands;
    while (!commands.empty()) {
      std::size_t end = commands.find(' ');
      std::string_view command = commands.substr(0, end);
      // The last command has no trailing space, so end is npos and the rest becomes empty, which
      // ends the loop.
      commands = end == std::string_view::npos ? std::string_view{} : commands.substr(end + 1);
      if (command.empty()) continue;
      insert_resolved_command(allowed, component_command_key(component.component, command), {grant});
    }
  }
  return allowed;
}

std::optional<GlobPattern> compile_window_pattern(std::string_view text, std::string* error) {
  return compile_glob(text, error);
}

bool is_local_page(std::string_view page_address) {
  std::string_view scheme = scheme_of(page_address);
  // Scheme and host are compared case-insensitively. Any port or path is accepted, and a missing
  // authority makes the page remote.
  if (!ascii_iequals(scheme, kPageScheme) && !ascii_iequals(scheme, kIpcScheme)) return false;
  std::optional<std::string_view> host = host_of(page_address, scheme);
  return host && ascii_iequals(*host, kPageHost);
}

CallOrigin origin_of_page(std::string_view page_address) {
  // A local call carries no address, since Local grants never compare one.
  if (is_local_page(page_address)) return {};
  return {CallOrigin::Kind::Remote, std::string(page_address)};
}

bool origin_matches(const GrantOrigin& grant, const CallOrigin& call) {
  // A Local grant matches only local calls, and a Remote grant matches only remote ones.
  if (grant.kind == GrantOrigin::Kind::Local) return call.kind == CallOrigin::Kind::Local;
  if (call.kind != CallOrigin::Kind::Remote) return false;
  // A Remote grant without a pattern matches nothing. Otherwise the glob sees the full page
  // address, path included.
  return grant.remote && grant.remote->matches(call.address);
}

std::optional<std::vector<ResolvedCommandPermission>> resolve_command_access(const CommandAuthority& authority,
                                                                             std::string_view command_key,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             const CallOrigin& origin) {
  // Any deny record whose origin matches refuses the call, whatever its window or webview labels,
  // before allow grants are read.
  if (auto denied = authority.denied_commands().find(command_key); denied != authority.denied_commands().end()) {
    for (const auto& record : denied->second) {
      if (origin_matches(record.origin, origin)) return std::nullopt;
    }
  }
  auto allowed = authority.allowed_commands().find(command_key);
  if (allowed == authority.allowed_commands().end()) return std::nullopt;

  std::vector<ResolvedCommandPermission> selected;
  for (const auto& record : allowed->second) {
    if (!origin_matches(record.origin, origin)) continue;
    bool label_matches = false;
    // A grant is selected when any of its webview patterns matches the webview label or any of its
    // window patterns matches the window label.
    for (const auto& pattern : record.webview_patterns) label_matches = label_matches || pattern.matches(webview_label);
    for (const auto& pattern : record.window_patterns) label_matches = label_matches || pattern.matches(window_label);
    if (label_matches) selected.push_back(record);
  }
  // Grants that exist but match neither origin nor label give the same result as a command with no
  // entry.
  if (selected.empty()) return std::nullopt;
  return selected;
}

std::string command_refusal_text(std::string_view command) {
  std::string text;
  // 27 is the length of "Command " (8) plus " not allowed by ACL" (19).
  text.reserve(command.size() + 27);
  text.append("Command ").append(command).append(" not allowed by ACL");
  return text;
}

CommandAdmission admit_command(const CommandAuthority& authority, std::string_view command,
                               std::string_view window_label, std::string_view webview_label,
                               std::string_view page_address) {
  // The origin is worked out before the lock, since it depends only on the address.
  CallOrigin origin = origin_of_page(page_address);
  std::optional<std::vector<ResolvedCommandPermission>> records;
  bool has_app_manifest;
  {
    // The lock covers only the table lookup and the manifest flag; the decision below runs without
    // it.
    std::lock_guard<std::mutex> hold(authority.lock());
    records = resolve_command_access(authority, command, window_label, webview_label, origin);
    has_app_manifest = authority.has_app_manifest();
  }
  // The prefix test is byte-exact, so "Plugin:" does not count as a component command.
  bool component_command = command.substr(0, kComponentPrefix.size()) == kComponentPrefix;

  CommandAdmission admission;
  // With no application manifest, a local page may call any application command. Grants found for
  // it are still attached.
  if (origin.kind == CallOrigin::Kind::Local && !component_command && !has_app_manifest) {
    admission.kind = CommandAdmission::Kind::Unchecked;
    if (records) admission.records = std::move(*records);
  } else if (records) {
    admission.kind = CommandAdmission::Kind::Admitted;
    admission.records = std::move(*records);
  } else if (command == kChannelFetchCommand) {
    admission.kind = CommandAdmission::Kind::Admitted;
  } else {
    admission.kind = CommandAdmission::Kind::Refused;
    admission.refusal = command_refusal_text(command);
  }
  return admission;
}

}  // namespace tarnel
