/*
 * Tests the shell's command access list: which grant keys it holds, how admit_command sorts a call
 * into Admitted, Refused or Unchecked from the command, window label, web-view label and page
 * address, how page addresses become local or remote origins, and how grants, denials, scopes and
 * an application manifest combine. The fixture builds one authority from the program's own
 * catalogue and allowed-command table, once per suite, and every TEST_F only queries it. The free
 * tests build small tables of their own to reach rules that the program's table never uses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/app_context.h"
#include "shell/command_authority.h"

namespace tarnel {
namespace {

// The main window's grants, written out key by key.
const std::vector<std::string> kGrantedKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|tarnel_version",
    "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

// Component commands that no grant names, from commands the catalogue knows
// to texts that only look like granted keys.
const std::vector<std::string> kUngrantedComponentCommands = {
    "plugin:process|exit", "plugin:window|close",   "plugin:window|set_title", "plugin:window|set_size",
    "plugin:webview|print", "plugin:app|app_hide",  "plugin:App|version",      "plugin:app|Version",
    "plugin:app",           "plugin:app|version ",  "plugin: app|version",     "plugin:app|",
    "plugin:nothing|x",     "plugin:",              "plugin:channel|fetch2",   "plugin:updater|check|x",
};

// Commands without the "plugin:" form: a real device command, a case variant of one, an unknown
// name, a key-like text with no prefix, and the empty string. With no application manifest, local
// pages get these Unchecked and remote pages get them Refused.
const std::vector<std::string> kApplicationCommands = {
    "list_printers", "print_raw", "read_scale", "Read_Scale", "no_such_command", "app|version", "",
};

// name appears only in trace messages; window and webview are the labels handed to admit_command;
// page is the address whose scheme and host decide whether the call is local or remote.
struct Caller {
  const char* name;
  const char* window;
  const char* webview;
  const char* page;
};
const Caller kLocalMain{"local page in main", "main", "main", "tarnel://localhost/pos/"};
const Caller kLocalOther{"local page in another window", "settings", "settings", "tarnel://localhost/index.html"};
const Caller kRemoteMain{"remote page in main", "main", "main", "https://example.com/pos/"};
const Caller kDevServer{"dev server page in main", "main", "main", "http://localhost:3000/"};

using Kind = CommandAdmission::Kind;

// The authority is a raw static pointer created in SetUpTestSuite and deleted in
// TearDownTestSuite, so its lifetime spans the whole suite and every fixture test sees the same
// object.
class CommandAuthorityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only allowed_commands is filled in the table; denied commands, scopes and the manifest flag
    // keep their defaults, which the first test then checks are empty or false.
    authority_ = new CommandAuthority(build_command_authority(build_permission_catalogue(), [] {
      ResolvedAccessTables tables;
      tables.allowed_commands = build_allowed_commands();
      return tables;
    }()));
  }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }

  // Forwards the caller's window label, web-view label and page address unchanged, so each row of
  // expectations differs from the next only in the Caller it names.
  static CommandAdmission admit(const std::string& command, const Caller& caller) {
    return admit_command(*authority_, command, caller.window, caller.webview, caller.page);
  }

  // Every grant in this program's table is one local, non-remote record for window pattern "main",
  // with no web-view patterns and no scope id. The ASSERTs end only this helper, not the calling
  // test.
  static void expect_one_main_record(const std::vector<ResolvedCommandPermission>& records, const std::string& key) {
    ASSERT_EQ(records.size(), 1u) << key;
    const auto& record = records[0];
    EXPECT_EQ(record.origin.kind, GrantOrigin::Kind::Local) << key;
    EXPECT_FALSE(record.origin.remote) << key;
    ASSERT_EQ(record.window_patterns.size(), 1u) << key;
    EXPECT_EQ(record.window_patterns[0].text(), "main") << key;
    EXPECT_TRUE(record.webview_patterns.empty()) << key;
    EXPECT_FALSE(record.scope_id) << key;
  }

  static CommandAuthority* authority_;
};
CommandAuthority* CommandAuthorityTest::authority_ = nullptr;

// Iterating the map yields keys in its own order; comparing with kGrantedKeys, which is written
// sorted by bytes, checks both the set and that order. 97 and 12 pin the key and manifest counts.
TEST_F(CommandAuthorityTest, HoldsTheGrantedKeysInByteOrderAndNothingElse) {
  std::vector<std::string> keys;
  for (const auto& [key, records] : authority_->allowed_commands()) {
    keys.push_back(key);
    expect_one_main_record(records, key);
  }
  EXPECT_EQ(keys.size(), 97u);
  EXPECT_EQ(keys, kGrantedKeys);
  EXPECT_TRUE(authority_->denied_commands().empty());
  EXPECT_TRUE(authority_->command_scopes().empty());
  EXPECT_TRUE(authority_->scope_state_caches().empty());
  EXPECT_TRUE(authority_->global_scopes().empty());
  EXPECT_FALSE(authority_->has_app_manifest());
  EXPECT_EQ(authority_->manifests().size(), 12u);
  // The application's device commands are not grant keys; with no manifest they reach admission as
  // Unchecked rather than through a grant.
  for (const char* device : {"list_printers", "print_raw", "read_scale"}) {
    EXPECT_FALSE(authority_->allowed_commands().count(device)) << device;
  }
}

// Calls by kind, against callers by kind.
TEST_F(CommandAuthorityTest, OutcomeOfEveryKindOfCallFromEveryKindOfPage) {
  // One group of commands with the kind expected from the local main page, the local other window
  // and both remote pages. records_in_main says whether an admission from local main carries the
  // grant record.
  struct Row {
    const std::vector<std::string>* commands;
    const char* what;
    Kind local_main, local_other, remote;
    bool records_in_main;
  };
  // The channel fetch command is admitted from all four callers and never carries records, so it
  // is decided outside the grant table.
  const std::vector<std::string> channel_fetch{std::string(kChannelFetchCommand)};
  const Row rows[] = {
      {&kGrantedKeys, "granted key", Kind::Admitted, Kind::Refused, Kind::Refused, true},
      {&channel_fetch, "channel fetch", Kind::Admitted, Kind::Admitted, Kind::Admitted, false},
      {&kUngrantedComponentCommands, "other component command", Kind::Refused, Kind::Refused, Kind::Refused, false},
      {&kApplicationCommands, "application command", Kind::Unchecked, Kind::Unchecked, Kind::Refused, false},
  };
  // Each command is tried from four callers; the dev server page shares the remote page's
  // expectation.
  for (const Row& row : rows) {
    for (const std::string& command : *row.commands) {
      const std::pair<const Caller*, Kind> expectations[] = {
          {&kLocalMain, row.local_main}, {&kLocalOther, row.local_other},
          {&kRemoteMain, row.remote},    {&kDevServer, row.remote}};
      for (const auto& [caller, expected] : expectations) {
        SCOPED_TRACE(std::string(row.what) + " `" + command + "` from " + caller->name);
        CommandAdmission admission = admit(command, *caller);
        EXPECT_EQ(admission.kind, expected);
        // A refusal has the fixed text with the command as sent and no records. For example,
        // "plugin:app|version" from kLocalOther gives "Command plugin:app|version not allowed by
        // ACL", while from kLocalMain it is Admitted with one main record. admitted() is true for
        // Unchecked as well as Admitted.
        if (expected == Kind::Refused) {
          EXPECT_FALSE(admission.admitted());
          EXPECT_EQ(admission.refusal, "Command " + command + " not allowed by ACL");
          EXPECT_TRUE(admission.records.empty());
        } else if (row.records_in_main && caller == &kLocalMain) {
          EXPECT_TRUE(admission.admitted());
          expect_one_main_record(admission.records, command);
        } else {
          EXPECT_TRUE(admission.admitted());
          EXPECT_TRUE(admission.records.empty());
        }
      }
    }
  }
}

// Spot checks from the local main page; the refusal text is empty whenever the call is not
// refused.
TEST_F(CommandAuthorityTest, NamedCalls) {
  struct Named {
    const char* command;
    Kind kind;
    const char* refusal;
  };
  const Named named[] = {
      {"plugin:process|exit", Kind::Refused, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:window|close", Kind::Refused, "Command plugin:window|close not allowed by ACL"},
      {"plugin:App|version", Kind::Refused, "Command plugin:App|version not allowed by ACL"},
      {"plugin:app", Kind::Refused, "Command plugin:app not allowed by ACL"},
      {"plugin:app|version", Kind::Admitted, ""},
      {"plugin:process|restart", Kind::Admitted, ""},
      {"read_scale", Kind::Unchecked, ""},
  };
  for (const auto& n : named) {
    CommandAdmission admission = admit(n.command, kLocalMain);
    EXPECT_EQ(admission.kind, n.kind) << n.command;
    EXPECT_EQ(admission.refusal, n.refusal) << n.command;
  }
  // The same application command that local pages get Unchecked is refused from a remote page.
  EXPECT_EQ(admit("read_scale", kRemoteMain).refusal, "Command read_scale not allowed by ACL");
  // The text is the command as sent, Persian and all.
  EXPECT_EQ(admit("plugin:window|بستن", kLocalMain).refusal, "Command plugin:window|بستن not allowed by ACL");
}

// The grants name window "main" and no web-view pattern, so only the window label counts: web view
// "main" in window "settings" is refused, while window "main" with web view "other" is admitted.
TEST_F(CommandAuthorityTest, WebViewLabelAloneGrantsNothingHere) {
  EXPECT_EQ(admit_command(*authority_, "plugin:app|version", "settings", "main", kLocalMain.page).kind, Kind::Refused);
  EXPECT_EQ(admit_command(*authority_, "plugin:app|version", "main", "other", kLocalMain.page).kind, Kind::Admitted);
}

// After an admitted, a refused and an unchecked call, try_to_lock on the authority's mutex
// succeeds, so admit_command never returns holding it. Each probe unlocks at the end of its
// iteration.
TEST_F(CommandAuthorityTest, AdmissionLeavesTheLockFree) {
  for (const char* command : {"plugin:app|version", "plugin:process|exit", "read_scale"}) {
    admit(command, kLocalMain);
    std::unique_lock<std::mutex> probe(authority_->lock(), std::try_to_lock);
    EXPECT_TRUE(probe.owns_lock()) << command;
  }
}

// is_local_page and origin_of_page must agree. The cases below are local only for the tarnel or
// ipc scheme with "//" and host exactly localhost, in any letter case, with any port, path, query
// or fragment. Userinfo, look-alike hosts, IPv6 loopback, other schemes and non-URLs are remote.
TEST(PageOrigin, OnlyTheShellsOwnSchemesOnLocalhostAreLocal) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"tarnel://localhost/index.html", true},
      {"tarnel://localhost", true},
      {"tarnel://localhost/", true},
      {"tarnel://localhost:8080/pos/", true},
      {"tarnel://localhost?x=1", true},
      {"tarnel://localhost#top", true},
      {"TARNEL://LocalHost/", true},
      {"ipc://localhost/read_scale", true},
      {"http://localhost:3000/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://tarnel.localhost/", false},
      {"https://example.com/?u=tarnel://localhost/", false},
      {"tarnel://localhost.example.com/", false},
      {"tarnel://example.com/", false},
      {"tarnel://localhost@example.com/", false},
      {"tarnel://localhostx/", false},
      {"tarnel://[::1]/", false},
      {"tarnel:localhost", false},
      {"tarnel:/localhost/", false},
      {"tarnelx://localhost/", false},
      {"file:///usr/share/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"null", false},
      {"", false},
  };
  // A remote origin keeps the address exactly as given; the address of a local origin is not
  // checked.
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_page(c.address), c.local) << c.address;
    CallOrigin origin = origin_of_page(c.address);
    EXPECT_EQ(origin.kind, c.local ? CallOrigin::Kind::Local : CallOrigin::Kind::Remote) << c.address;
    if (!c.local) {
      EXPECT_EQ(origin.address, c.address);
    }
  }
}

// A local grant matches only local calls. A remote grant matches only remote calls whose address
// fits its URL pattern: the scheme must be https and the host must end in .example.com.
TEST(OriginMatch, LocalAndRemoteNeverMatchEachOther) {
  auto pattern = compile_url_pattern("https://*.example.com/*");
  ASSERT_TRUE(pattern);
  auto shared = std::make_shared<const UrlPattern>(*pattern);
  GrantOrigin local = GrantOrigin::local();
  GrantOrigin remote = GrantOrigin::remote_matching(shared);
  // A value-initialised CallOrigin acts as a local call, as the first expectation shows.
  CallOrigin local_call{};
  auto remote_call = [](const char* address) { return CallOrigin{CallOrigin::Kind::Remote, address}; };

  EXPECT_TRUE(origin_matches(local, local_call));
  EXPECT_FALSE(origin_matches(local, remote_call("https://a.example.com/x")));
  EXPECT_FALSE(origin_matches(remote, local_call));
  EXPECT_TRUE(origin_matches(remote, remote_call("https://a.example.com/x")));
  EXPECT_FALSE(origin_matches(remote, remote_call("http://a.example.com/x")));
  EXPECT_FALSE(origin_matches(remote, remote_call("https://example.org/x")));

  // An address that is no URL cannot be tested, so it does not match.
  auto anything = std::make_shared<const UrlPattern>(*compile_url_pattern("*"));
  EXPECT_TRUE(origin_matches(GrantOrigin::remote_matching(anything), remote_call("https://x.test/")));
  EXPECT_FALSE(origin_matches(GrantOrigin::remote_matching(anything), remote_call("no address")));
  EXPECT_FALSE(origin_matches(GrantOrigin::remote_matching(anything), remote_call("")));
}

// Tables unlike this program's, for the rules this program's table never
// reaches: denials, several grants per key, remote grants, web-view labels and
// an application manifest.
TEST(ResolveCommandAccess, AppliesDenialsOriginsAndLabelsOfEachGrant) {
  // glob unwraps the optional from compile_window_pattern; remote matches any https address.
  auto glob = [](const char* text) { return *compile_window_pattern(text); };
  auto remote = GrantOrigin::remote_matching(std::make_shared<const UrlPattern>(*compile_url_pattern("https://*")));
  // local_main is granted by window label "main"; local_view is granted by web-view labels
  // matching "view-*" and carries scope 7; remote_any is granted to remote pages in any window.
  ResolvedCommandPermission local_main{GrantOrigin::local(), {glob("main")}, {}, std::nullopt};
  ResolvedCommandPermission local_view{GrantOrigin::local(), {}, {glob("view-*")}, 7};
  ResolvedCommandPermission remote_any{remote, {glob("*")}, {}, std::nullopt};

  ResolvedAccessTables tables;
  // "both" holds two grants; "denied_local" is denied by the very grant that allows it;
  // "denied_remote" is denied only for remote origins.
  insert_resolved_command(tables.allowed_commands, "plugin:a|both", {local_main, local_view});
  insert_resolved_command(tables.allowed_commands, "plugin:a|remote", {remote_any});
  insert_resolved_command(tables.allowed_commands, "plugin:a|denied_local", {local_main});
  insert_resolved_command(tables.denied_commands, "plugin:a|denied_local", {local_main});
  insert_resolved_command(tables.allowed_commands, "plugin:a|denied_remote", {local_main});
  insert_resolved_command(tables.denied_commands, "plugin:a|denied_remote", {remote_any});
  // Building the authority gives scope 7 a state cache, which is the one cache counted below.
  tables.command_scopes[7] = ResolvedScope{};
  CommandAuthority authority = build_command_authority({}, std::move(tables));
  EXPECT_EQ(authority.scope_state_caches().size(), 1u);
  EXPECT_EQ(authority.scope_state_caches().count(7), 1u);

  const CallOrigin local{};
  const CallOrigin web{CallOrigin::Kind::Remote, "https://example.com/"};

  // Window "main" with web view "view-1" matches both grants, and the records keep insertion
  // order, so the second carries scope 7. Window "other" with "view-1" matches local_view alone,
  // so either label can admit. "other"/"other" matches nothing, and a remote call matches neither
  // local grant.
  auto both = resolve_command_access(authority, "plugin:a|both", "main", "view-1", local);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].scope_id, 7u);
  auto by_view = resolve_command_access(authority, "plugin:a|both", "other", "view-1", local);
  ASSERT_TRUE(by_view);
  ASSERT_EQ(by_view->size(), 1u);
  EXPECT_EQ(by_view->front().scope_id, 7u);
  EXPECT_FALSE(resolve_command_access(authority, "plugin:a|both", "other", "other", local));
  EXPECT_FALSE(resolve_command_access(authority, "plugin:a|both", "main", "view-1", web));

  EXPECT_TRUE(resolve_command_access(authority, "plugin:a|remote", "any", "any", web));
  EXPECT_FALSE(resolve_command_access(authority, "plugin:a|remote", "any", "any", local));

  // A denial whose origin and window both match the call removes the grant.
  EXPECT_FALSE(resolve_command_access(authority, "plugin:a|denied_local", "main", "main", local));
  // A denial whose origin does not match the call leaves the grant in force.
  EXPECT_TRUE(resolve_command_access(authority, "plugin:a|denied_remote", "main", "main", local));

  // admit_command turns the https page into a remote origin, which remote_any admits from any
  // window label.
  EXPECT_EQ(admit_command(authority, "plugin:a|remote", "w", "w", "https://example.com/").kind, Kind::Admitted);
  EXPECT_EQ(admit_command(authority, "plugin:a|denied_local", "main", "main", "tarnel://localhost/").kind,
            Kind::Refused);
}

// With has_app_manifest set, application commands need a grant like component commands: read_scale
// is admitted in main with its one record, while print_raw, which has no grant, and read_scale
// from another window are refused.
TEST(ResolveCommandAccess, AnApplicationManifestMakesApplicationCommandsNeedAGrant) {
  ResolvedAccessTables tables;
  insert_resolved_command(tables.allowed_commands, "read_scale",
                          {ResolvedCommandPermission{GrantOrigin::local(), {*compile_window_pattern("main")}, {}, {}}});
  tables.has_app_manifest = true;
  CommandAuthority authority = build_command_authority({}, std::move(tables));
  const char* page = "tarnel://localhost/";
  CommandAdmission granted = admit_command(authority, "read_scale", "main", "main", page);
  EXPECT_EQ(granted.kind, Kind::Admitted);
  EXPECT_EQ(granted.records.size(), 1u);
  EXPECT_EQ(admit_command(authority, "print_raw", "main", "main", page).kind, Kind::Refused);
  EXPECT_EQ(admit_command(authority, "read_scale", "other", "other", page).kind, Kind::Refused);
}

// The first insert of "k" returns nothing; the second returns the earlier records (scope 1) and
// the map then holds the new ones (scope 2).
TEST(InsertResolvedCommand, ReturnsWhatTheKeyHeldBefore) {
  CommandPermissionMap map;
  ResolvedCommandPermission a{GrantOrigin::local(), {*compile_window_pattern("a")}, {}, 1};
  ResolvedCommandPermission b{GrantOrigin::local(), {*compile_window_pattern("b")}, {}, 2};
  EXPECT_FALSE(insert_resolved_command(map, "k", {a}));
  auto previous = insert_resolved_command(map, "k", {b});
  ASSERT_TRUE(previous);
  ASSERT_EQ(previous->size(), 1u);
  EXPECT_EQ(previous->front().scope_id, 1u);
  EXPECT_EQ(map.at("k").front().scope_id, 2u);
}

// The static_asserts check at compile time that CommandAuthority moves without throwing and
// AppContext is move-assignable; after a move the context still holds the same 97 keys and 12
// manifests.
TEST(AppContextAuthority, TheBuiltContextCarriesTheAccessListAndStaysMovable) {
  static_assert(std::is_nothrow_move_constructible_v<CommandAuthority>);
  static_assert(std::is_move_assignable_v<AppContext>);
  AppContext context = build_app_context(EmbeddedAssets{});
  AppContext moved = std::move(context);
  const CommandAuthority& authority = moved.command_authority;
  EXPECT_EQ(authority.allowed_commands().size(), 97u);
  EXPECT_EQ(authority.manifests().size(), 12u);
  CommandAdmission hit = admit_command(authority, "plugin:app|version", "main", "main", "tarnel://localhost/");
  EXPECT_EQ(hit.kind, Kind::Admitted);
  EXPECT_EQ(hit.records.size(), 1u);
}

}  // namespace
}  // namespace tarnel
