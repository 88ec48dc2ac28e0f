#pragma once
// Everything the shell fixes when it is built, in one record handed whole to
// the running application.
#include <optional>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/command_authority.h"
#include "shell/embedded_assets.h"
#include "shell/window_icon.h"

namespace tarnel {

struct AppContext {
  AppConfig app_config;
  EmbeddedAssets embedded_files;
  std::optional<RgbaImage> window_icon;
  std::optional<std::vector<std::uint8_t>> application_icon;
  PackageInfo package_info;
  ScriptPattern script_pattern = ScriptPattern::Brownfield;
  CommandAuthority command_authority;
  std::optional<std::vector<std::string>> component_scripts;
};

// Assembles the context from built-in values; reads nothing but the program's
// own icon. Returns the whole context or raises a fatal error.
AppContext build_app_context(EmbeddedAssets assets);

}  // namespace tarnel
