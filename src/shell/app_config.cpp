/*
 * Fills the shell's configuration and package record from constants compiled into the program,
 * with one main window and an updater entry.
 */
#include "shell/app_config.h"

#include "shell/fatal.h"

namespace tarnel {
namespace {
constexpr const char* kProductName = "TarnelDadu";
constexpr const char* kVersionText = "1.0.0";
}  // namespace

// Opens maximized at a centred 1366 by 820 start size, never smaller than 1024 by 640.
WindowConfig main_window_config() {
  WindowConfig window;
  window.label = "main";
  window.url = WindowUrl{WindowUrl::Kind::App, "index.html"};
  window.title = "تارنل zez";
  window.width = 1366;
  window.height = 820;
  window.min_width = 1024;
  window.min_height = 640;
  window.center = true;
  window.maximized = true;
  return window;
}

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = kProductName;
  config.main_binary_name = "tarnel-dadu";
  config.version = kVersionText;
  config.identifier = "ir.tarnel.dadu";

  config.app.windows.push_back(main_window_config());

  config.build.frontend_dist = "../web-dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

  nlohmann::json updater = nlohmann::json::object();
  // No endpoints are listed for the updater.
  updater["endpoints"] = nlohmann::json::array();
  updater["pubkey"] = "";
  config.plugins.emplace("updater", std::move(updater));
  return config;
}

PackageInfo build_package_info() {
  // The same version text as the configuration's, parsed now; a text that does not parse ends the
  // program through fatal.
  auto parsed = parse_version(kVersionText);
  if (auto* error = std::get_if<VersionError>(&parsed)) {
    fatal("invalid package version: " + error->message);
  }
  return PackageInfo{kProductName, std::get<Version>(std::move(parsed)), "", "Tarnel desktop shell",
                     "tarnel-desktop"};
}

}  // namespace tarnel
