/*
 * Checks build_permission_catalogue, a map from manifest name to PermissionManifest, and
 * resolve_permission_reference, which expands a permission or set named within a manifest into the
 * command keys it allows. The tests show each command with one allow- and one deny- permission,
 * kept in byte order, and a default set of the manifest's own allow-permissions. "core" is the
 * exception: its default set only names other manifests' defaults. Resolution follows qualified
 * names, throws std::out_of_range for unknown names and std::logic_error for sets that contain
 * themselves, and the three granted references must resolve to exactly build_allowed_commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/command_authority.h"
#include "shell/permission_catalogue.h"

namespace tarnel {
namespace {

using Members = std::vector<std::string>;

// Each test gets a freshly built catalogue; manifest() uses at, so a missing name throws instead
// of adding an empty entry.
class PermissionCatalogueTest : public ::testing::Test {
 protected:
  PermissionCatalogue catalogue = build_permission_catalogue();

  const PermissionManifest& manifest(const std::string& name) { return catalogue.at(name); }
};

TEST_F(PermissionCatalogueTest, TwelveManifestsInByteOrderWithTheirCounts) {
  struct Row {
    const char* name;
    std::size_t commands;
    std::size_t default_members;
  };
  const Row rows[] = {
      {"core", 0, 9},         {"core:app", 16, 8},  {"core:event", 4, 4},      {"core:image", 5, 5},
      {"core:menu", 22, 22},  {"core:path", 8, 8},  {"core:resources", 1, 1}, {"core:tray", 12, 12},
      {"core:webview", 18, 4}, {"core:window", 79, 28}, {"process", 2, 2},     {"updater", 4, 4},
  };
  ASSERT_EQ(catalogue.size(), std::size(rows));
  // The map is walked in its own order, so the rows must be listed in byte order; "core" sorts
  // before "core:app" because it is a prefix of it.
  auto it = catalogue.begin();
  std::size_t total = 0, allows = 0, denies = 0, members = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(it->first, row.name);
    const PermissionManifest& m = it->second;
    // Two permissions per command, allow and deny.
    EXPECT_EQ(m.permissions.size(), 2 * row.commands);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row.default_members);
    EXPECT_TRUE(m.further_sets.empty());
    EXPECT_FALSE(m.scope_schema);
    members += m.default_set->members.size();
    // Each map key equals the permission's identifier, and no optional field is set.
    for (const auto& [id, permission] : m.permissions) {
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description);
      EXPECT_FALSE(permission.allowed_scope);
      EXPECT_FALSE(permission.denied_scope);
      EXPECT_FALSE(permission.platforms);
      EXPECT_FALSE(permission.version);
      ++total;
      if (id.rfind("allow-", 0) == 0) ++allows;
      if (id.rfind("deny-", 0) == 0) ++denies;
    }
    ++it;
  }
  // The commands in the rows sum to 171, giving 342 permissions; default members sum to 107.
  EXPECT_EQ(total, 342u);
  EXPECT_EQ(allows, 171u);
  EXPECT_EQ(denies, 171u);
  EXPECT_EQ(members, 107u);
}

// Within a manifest "allow-" sorts before "deny-", so no allow may follow a deny. The identifier
// is the prefix plus the command with underscores turned into dashes: set_title_bar_style gives
// allow-set-title-bar-style.
TEST_F(PermissionCatalogueTest, EachCommandHasOneAllowAndOneDenyPermissionAllowsFirst) {
  for (const auto& [name, m] : catalogue) {
    SCOPED_TRACE(name);
    bool seen_deny = false;
    for (const auto& [id, permission] : m.permissions) {
      bool allow = id.rfind("allow-", 0) == 0;
      EXPECT_FALSE(allow && seen_deny) << id << " after a deny-permission";
      seen_deny = seen_deny || !allow;
      const auto& granted = allow ? permission.allowed_commands : permission.denied_commands;
      const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
      ASSERT_EQ(granted.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      std::string expected = granted[0];
      std::replace(expected.begin(), expected.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + expected);
      std::string partner = allow ? "deny-" + expected : "allow-" + expected;
      EXPECT_TRUE(m.permissions.count(partner)) << partner;
    }
  }
  const auto& window = manifest("core:window").permissions;
  EXPECT_EQ(window.begin()->first, "allow-activity-name");
  // allow-unminimize is the last allow in core:window, so the first deny follows it.
  EXPECT_EQ(std::next(window.find("allow-unminimize"))->first, "deny-activity-name");
  EXPECT_EQ(window.at("allow-set-title-bar-style").allowed_commands, Members{"set_title_bar_style"});
  EXPECT_EQ(window.at("allow-internal-toggle-maximize").allowed_commands, Members{"internal_toggle_maximize"});
  EXPECT_TRUE(window.at("allow-internal-toggle-maximize").denied_commands.empty());
  EXPECT_EQ(window.at("deny-internal-toggle-maximize").denied_commands, Members{"internal_toggle_maximize"});
  EXPECT_TRUE(window.at("deny-internal-toggle-maximize").allowed_commands.empty());
}

// core holds no permissions of its own, only these nine members, kept in their stored order.
TEST_F(PermissionCatalogueTest, CoreHasOnlyItsNineQualifiedMembers) {
  const PermissionManifest& core = manifest("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->members,
            (Members{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                     "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                     "core:tray:default"}));
  for (const auto& member : core.default_set->members) {
    // Cutting at the last colon gives the target manifest: "core:path:default" gives "core:path".
    std::string target = member.substr(0, member.rfind(':'));
    EXPECT_NE(target, "core") << member;
    EXPECT_TRUE(catalogue.count(target)) << member;
  }
}

// Default sets are not sorted: core:app opens with allow-version, though allow-bundle-type sorts
// earlier.
TEST_F(PermissionCatalogueTest, DefaultSetsKeepTheirStoredOrder) {
  const Members& window = manifest("core:window").default_set->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(manifest("core:tray").default_set->members.front(), "allow-new");
  EXPECT_EQ(manifest("core:app").default_set->members,
            (Members{"allow-version", "allow-name", "allow-tarnel-version", "allow-identifier", "allow-bundle-type",
                     "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(manifest("core:resources").default_set->members, Members{"allow-close"});
  EXPECT_EQ(manifest("process").default_set->members, (Members{"allow-exit", "allow-restart"}));
}

TEST_F(PermissionCatalogueTest, DefaultMembersOfComponentsAreTheirOwnAllowPermissions) {
  for (const auto& [name, m] : catalogue) {
    if (name == "core") continue;
    for (const auto& member : m.default_set->members) {
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << name << " " << member;
      EXPECT_TRUE(m.permissions.count(member)) << name << " " << member;
    }
  }
}

// 't' falls between 's' and 'v', so allow-tarnel-version sorts between these two, and it grants
// kShellVersionCommand.
TEST_F(PermissionCatalogueTest, ShellVersionCommandSortsBetweenSupportsMultipleWindowsAndVersion) {
  const auto& app = manifest("core:app").permissions;
  auto it = app.find("allow-supports-multiple-windows");
  ASSERT_NE(it, app.end());
  ++it;
  EXPECT_EQ(it->first, "allow-" + std::string("tarnel-version"));
  EXPECT_EQ(it->second.allowed_commands, Members{std::string(kShellVersionCommand)});
  EXPECT_EQ(std::next(it)->first, "allow-version");
  EXPECT_TRUE(app.count("deny-tarnel-version"));
}

// One identifier can appear in several manifests, each with its own command pair.
TEST_F(PermissionCatalogueTest, SharedCommandNamesHaveOnePairPerManifest) {
  std::vector<std::string> holders;
  for (const auto& [name, m] : catalogue) {
    auto found = m.permissions.find("allow-set-icon");
    if (found == m.permissions.end()) continue;
    holders.push_back(name);
    EXPECT_EQ(found->second.allowed_commands, Members{"set_icon"});
  }
  EXPECT_EQ(holders, (Members{"core:menu", "core:tray", "core:window"}));
  // A resolved key is "plugin:", then the manifest name without its "core:" prefix, then "|" and
  // the command.
  EXPECT_EQ(resolve_permission_reference(catalogue, "core:tray", "allow-set-icon"),
            std::set<std::string>{"plugin:tray|set_icon"});

  struct Shared {
    const char* permission;
    Members manifests;
  };
  // Each row lists the manifests holding that permission, in catalogue order.
  const Shared shared[] = {
      {"allow-exit", {"core:app", "process"}},
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-is-enabled", {"core:menu", "core:window"}},
      {"allow-set-enabled", {"core:menu", "core:window"}},
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-set-title", {"core:tray", "core:window"}},
  };
  for (const auto& s : shared) {
    Members found;
    for (const auto& [name, m] : catalogue) {
      if (m.permissions.count(s.permission)) found.push_back(name);
    }
    EXPECT_EQ(found, s.manifests) << s.permission;
  }
}

// The access list is fixed data; this is where it is shown to be what the
// three granted references resolve to.
TEST_F(PermissionCatalogueTest, GrantedReferencesResolveToExactlyTheAccessList) {
  std::set<std::string> resolved = resolve_permission_reference(catalogue, "core", "default");
  // core's default is every other default except updater and process: 107 members minus 9, 4 and 2
  // leaves 92 commands.
  EXPECT_EQ(resolved.size(), 92u);
  for (const auto& key : resolve_permission_reference(catalogue, "updater", "default")) resolved.insert(key);
  for (const auto& key : resolve_permission_reference(catalogue, "process", "allow-restart")) resolved.insert(key);

  std::set<std::string> access_list;
  for (const auto& entry : build_allowed_commands()) access_list.insert(entry.first);
  // 92 plus updater's 4 plus restart's 1 makes 97; the keys carry their manifest's name, so none
  // of them overlap.
  EXPECT_EQ(resolved.size(), 97u);
  EXPECT_EQ(resolved, access_list);

  std::set<std::string> process = resolve_permission_reference(catalogue, "process", "default");
  EXPECT_EQ(process, (std::set<std::string>{"plugin:process|exit", "plugin:process|restart"}));
  // exit is in process's default set, but only allow-restart is granted.
  EXPECT_FALSE(access_list.count("plugin:process|exit"));
}

TEST_F(PermissionCatalogueTest, ResolvesSetsPermissionsAndQualifiedReferences) {
  EXPECT_EQ(resolve_permission_reference(catalogue, "core:webview", "default"),
            (std::set<std::string>{"plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
                                   "plugin:webview|webview_position", "plugin:webview|webview_size"}));
  EXPECT_EQ(resolve_permission_reference(catalogue, "core", "core:resources:default"),
            std::set<std::string>{"plugin:resources|close"});
  EXPECT_EQ(resolve_permission_reference(catalogue, "updater", "allow-download-and-install"),
            std::set<std::string>{"plugin:updater|download_and_install"});
  // A deny-permission allows nothing.
  EXPECT_TRUE(resolve_permission_reference(catalogue, "core:window", "deny-close").empty());
  EXPECT_EQ(resolve_permission_reference(catalogue, "core:window", "default").size(), 28u);
  EXPECT_EQ(resolve_permission_reference(catalogue, "core:app", "default").size(), 8u);
}

TEST_F(PermissionCatalogueTest, ResolutionRefusesReferencesToNothingAndSelfContainingSets) {
  // Unknown permission in a manifest, unknown permission in process, and a qualified name for a
  // manifest that does not exist.
  EXPECT_THROW(resolve_permission_reference(catalogue, "core", "allow-restart"), std::out_of_range);
  EXPECT_THROW(resolve_permission_reference(catalogue, "process", "allow-reboot"), std::out_of_range);
  EXPECT_THROW(resolve_permission_reference(catalogue, "core", "core:nothing:default"), std::out_of_range);

  // Two hand-made manifests whose defaults name each other; resolving one has to detect the loop
  // and throw std::logic_error.
  PermissionCatalogue looped;
  looped["a"].default_set = ManifestPermissionSet{"default", "", {"b:default"}};
  looped["b"].default_set = ManifestPermissionSet{"default", "", {"a:default"}};
  EXPECT_THROW(resolve_permission_reference(looped, "a", "default"), std::logic_error);
}

}  // namespace
}  // namespace tarnel
