/*
 * Builds the permission catalogue from a built-in table and resolves permission references into
 * the commands they allow. build_permission_catalogue turns each table row into a manifest with an
 * allow- and a deny- permission per command, plus a default set listing its members.
 * resolve_permission_reference walks a reference through sets, recursively and across manifests,
 * down to single permissions, and collects each allowed command as a
 * "plugin:<component>|<command>" key. An unknown manifest or permission, or a set reached again
 * inside its own expansion, throws instead of giving a partial result.
 */
#include "shell/permission_catalogue.h"

#include <stdexcept>

namespace tarnel {

namespace {

// Each manifest's commands (space-separated, in byte order of their
// permission identifiers) and its default set's members in stored order. Every
// command gets an allow- and a deny- permission; nothing else is listed.
struct ManifestData {
  std::string_view name;
  std::string_view commands;
  std::string_view default_set;
};

// The "core" row has no commands, and its default set only names other manifests' default sets,
// such as "core:path:default". Every other row's members are bare identifiers of its own manifest.
constexpr ManifestData kManifests[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon exit fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows tarnel_version version",
     "allow-version allow-name allow-tarnel-version allow-identifier allow-bundle-type allow-register-listener "
     "allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
     "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text allow-set-text "
     "allow-is-enabled allow-set-enabled allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
     "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname allow-basename "
     "allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip allow-set-title "
     "allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy get_all_windows "
     "hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention "
     "scale_factor scene_identifier set_always_on_bottom set_always_on_top set_background_color set_badge_count "
     "set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen "
     "set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen "
     "set_size set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title toggle_maximize "
     "unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused allow-is-decorated "
     "allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor allow-monitor-from-point "
     "allow-available-monitors allow-cursor-position allow-theme allow-is-always-on-top allow-activity-name "
     "allow-scene-identifier allow-internal-toggle-maximize"},
    {"process", "exit restart", "allow-exit allow-restart"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

// Splits on single spaces and skips empty words, so doubled or edge spaces add nothing. Empty text
// gives no words, as for the "core" row's commands.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    // Steps past the space; after the last word, start exceeds the size and the loop ends.
    start = end + 1;
  }
  return words;
}

// "set_title_bar_style" -> "set-title-bar-style"
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  for (char& c : suffix) {
    if (c == '_') c = '-';
  }
  return suffix;
}

// Adds to `out` every command that `reference` allows. `open_sets` holds the qualified names of
// the sets now being expanded, outermost first.
void resolve_into(const PermissionCatalogue& catalogue, std::string_view manifest_name, std::string_view reference,
                  std::set<std::string>& out, std::vector<std::string>& open_sets) {
  std::string_view target_manifest = manifest_name;
  std::string_view identifier = reference;
  // The last colon splits off the manifest, so "core:path:default" names set "default" of
  // "core:path". A bare identifier stays in `manifest_name`.
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    target_manifest = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto manifest = catalogue.find(target_manifest);
  if (manifest == catalogue.end()) {
    throw std::out_of_range("unknown permission manifest `" + std::string(target_manifest) + "` in `" +
                            std::string(reference) + "`");
  }
  const PermissionManifest& m = manifest->second;

  const ManifestPermissionSet* set = nullptr;
  // "default" names the default set when the manifest has one; any other identifier is tried as a
  // further set. A set wins over a permission with the same identifier.
  if (identifier == "default" && m.default_set) {
    set = &*m.default_set;
  } else if (auto further = m.further_sets.find(identifier); further != m.further_sets.end()) {
    set = &further->second;
  }
  if (set) {
    std::string qualified = std::string(target_manifest) + ":" + std::string(identifier);
    // Only sets on the current path count. A set reached through two sibling branches is expanded
    // twice without error, and `out` collapses the repeated commands.
    for (const auto& open : open_sets) {
      if (open == qualified) throw std::logic_error("permission set `" + qualified + "` contains itself");
    }
    open_sets.push_back(qualified);
    // Members resolve relative to the set's own manifest, so a bare "allow-close" inside
    // "core:resources:default" means "core:resources:allow-close".
    for (const auto& member : set->members) resolve_into(catalogue, target_manifest, member, out, open_sets);
    open_sets.pop_back();
    return;
  }

  // A "default" with no default set ends up here and throws unless a permission with that
  // identifier exists.
  auto permission = m.permissions.find(identifier);
  if (permission == m.permissions.end()) {
    throw std::out_of_range("unknown permission `" + std::string(identifier) + "` of manifest `" +
                            std::string(target_manifest) + "`");
  }
  std::string_view component = component_of_manifest(target_manifest);
  // For "core:window:allow-set-title" the key added is "plugin:window|set_title".
  for (const auto& command : permission->second.allowed_commands) out.insert(component_command_key(component, command));
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const ManifestData& data : kManifests) {
    PermissionManifest manifest;
    // Every manifest gets a default set here, so "default" resolves to a set for each manifest
    // this function builds.
    manifest.default_set = ManifestPermissionSet{"default", "", split_words(data.default_set)};
    for (const std::string& command : split_words(data.commands)) {
      // For example "set_title" gives "allow-set-title" and "deny-set-title".
      std::string suffix = permission_suffix(command);
      ManifestPermission allow;
      allow.identifier = "allow-" + suffix;
      allow.allowed_commands = {command};
      ManifestPermission deny;
      deny.identifier = "deny-" + suffix;
      deny.denied_commands = {command};
      // The keys are copied out before the entries are moved into the map, so no call reads an
      // identifier from an object being moved in that same call.
      std::string allow_id = allow.identifier;
      std::string deny_id = deny.identifier;
      // emplace keeps the first entry if a command is listed twice.
      manifest.permissions.emplace(std::move(allow_id), std::move(allow));
      manifest.permissions.emplace(std::move(deny_id), std::move(deny));
    }
    // Row names are the catalogue keys, the same strings that references carry before their last
    // colon.
    catalogue.emplace(std::string(data.name), std::move(manifest));
  }
  return catalogue;
}

std::string_view component_of_manifest(std::string_view manifest_name) {
  constexpr std::string_view kCorePrefix = "core:";
  // "core:window" gives "window"; "core" itself and "process" stay as they are, since neither
  // starts with "core:".
  if (manifest_name.substr(0, kCorePrefix.size()) == kCorePrefix) return manifest_name.substr(kCorePrefix.size());
  return manifest_name;
}

std::string component_command_key(std::string_view component, std::string_view command) {
  std::string key;
  // The 8 covers "plugin:" (7 bytes) and "|".
  key.reserve(8 + component.size() + command.size());
  key.append("plugin:").append(component).append("|").append(command);
  return key;
}

std::set<std::string> resolve_permission_reference(const PermissionCatalogue& catalogue,
                                                   std::string_view manifest_name, std::string_view reference) {
  std::set<std::string> commands;
  // A fresh stack per call. A throw from resolve_into leaves the caller no partial set.
  std::vector<std::string> open_sets;
  resolve_into(catalogue, manifest_name, reference, commands, open_sets);
  return commands;
}

}  // namespace tarnel
