/*
 * Describes the shell's configuration as plain records: a top-level AppConfig with app, build and
 * bundle sections and per-component JSON settings, a WindowConfig per window, and the package's
 * name and parsed version. The types hold data only; member initialisers give the value a setting
 * has when omitted, and most records compare with defaulted equality, member by member. Optional
 * members carry no value until a setting is given.
 */
#pragma once
// The shell's configuration: fixed when the program is built, written once
// while the application context is assembled, read-only afterwards.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/semver.h"

namespace tarnel {

// Theme is held as an optional in WindowConfig, so a window can also have neither value.
enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct LogicalMargin {
  double width = 0, height = 0;
  bool operator==(const LogicalMargin&) const = default;
};
struct Rgba {
  // Four 8-bit channels, each 0 to 255; a default Rgba is all zero.
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// A window's start address: a path inside the application, or a full URL.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  // With Kind::App the value is a path inside the application; with Kind::External a full URL.
  std::string value = "index.html";
  bool operator==(const WindowUrl&) const = default;
};

inline constexpr const char* kPlaceholderWindowTitle = "Untitled window";

// One window. The member initialisers are the values that apply when a
// setting is omitted.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  // Unset limits carry no value; width and height, by contrast, always have one.
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Holds either a flag or a LogicalMargin, or nothing when omitted.
  std::optional<std::variant<bool, LogicalMargin>> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  // A window whose title is omitted gets the placeholder text.
  std::string title = kPlaceholderWindowTitle;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // Three states: unset, on or off.
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  // Defaulted equality compares every member in order, nested records included, so any changed
  // setting makes two configs differ.
  bool operator==(const WindowConfig&) const = default;
};

// How pages pass commands to the shell: straight to it ("brownfield"), with
// no isolating frame between.
enum class ScriptPattern { Brownfield };

// Off by default, with an empty scope.
struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // Header name to value; std::map keeps each name once.
  std::map<std::string, std::string> headers;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  // Brownfield is the only pattern the enum offers, so every config has it.
  ScriptPattern pattern = ScriptPattern::Brownfield;
  std::vector<std::string> capabilities;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;
  bool macos_private_api = false;
  bool has_tray_icon = false;
};

struct BuildSection {
  // The same relative path that build_app_config sets.
  std::string frontend_dist = "../web-dist";
  std::optional<std::string> dev_url;
  std::vector<std::string> features;
};

struct BundleSection {
  std::vector<std::string> icons;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  // Component name → that component's settings.
  std::map<std::string, nlohmann::json> plugins;
};

// The package's identity; the version is a parsed Version rather than text, unlike
// AppConfig::version.
struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// The main window's record.
WindowConfig main_window_config();
// Returns the built-in configuration with the main window as its only window.
AppConfig build_app_config();
// Fatal when the built-in version text does not parse.
PackageInfo build_package_info();

}  // namespace tarnel
