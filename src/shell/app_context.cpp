/*
 * Fills each field of the context from the built-in configuration, package and permission builders
 * plus the given embedded assets.
 */
#include "shell/app_context.h"

namespace tarnel {

AppContext build_app_context(EmbeddedAssets assets) {
  AppContext context;
  context.app_config = build_app_config();
  context.embedded_files = std::move(assets);
  context.window_icon = load_default_window_icon();
  context.application_icon = std::nullopt;
  context.package_info = build_package_info();
  context.script_pattern = ScriptPattern::Brownfield;
  // The permission catalogue and a table of allowed commands, the only table filled, are moved
  // into the command authority.
  PermissionCatalogue catalogue = build_permission_catalogue();
  ResolvedAccessTables tables;
  tables.allowed_commands = build_allowed_commands();
  context.command_authority = build_command_authority(std::move(catalogue), std::move(tables));
  context.component_scripts = std::nullopt;
  return context;
}

}  // namespace tarnel
