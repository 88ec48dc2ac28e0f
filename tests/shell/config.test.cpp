/*
 * Tests the fixed values the shell builds: main window settings against the defaults, the app
 * configuration, package info, version parsing, and the app context with its generated window
 * icon. It also tests the built-in updater and process components, which are initialised with
 * their settings and an AppControl and then handle commands by name, answering through the
 * AnswerChannel carried in each request. Last comes the answer channel's one-answer rule.
 */
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/component.h"
#include "shell/semver.h"

namespace tarnel {
namespace {

// Defaults plus these seven assignments equal main_window_config, so every other field, label and
// url included, keeps its default value.
TEST(AppConfig, MainWindowDiffersFromTheOmittedValuesInExactlySevenSettings) {
  WindowConfig omitted;
  WindowConfig main = main_window_config();
  EXPECT_NE(omitted, main);
  omitted.title = "تارنل zez";
  omitted.width = 1366;
  omitted.height = 820;
  omitted.min_width = 1024;
  omitted.min_height = 640;
  omitted.center = true;
  omitted.maximized = true;
  EXPECT_EQ(omitted, main);
}

TEST(AppConfig, OmittedValuesOfTheSevenSettings) {
  WindowConfig omitted;
  EXPECT_EQ(omitted.width, 800);
  EXPECT_EQ(omitted.height, 600);
  EXPECT_FALSE(omitted.min_width.has_value());
  EXPECT_FALSE(omitted.min_height.has_value());
  EXPECT_FALSE(omitted.center);
  EXPECT_FALSE(omitted.maximized);
  EXPECT_EQ(omitted.label, "main");
  EXPECT_EQ(omitted.url, (WindowUrl{WindowUrl::Kind::App, "index.html"}));
}

// The updater section has an empty endpoint list and an empty pubkey, which is why every updater
// operation below fails.
TEST(AppConfig, HoldsOneMainWindowAndTheEmptyUpdaterSection) {
  AppConfig config = build_app_config();
  ASSERT_EQ(config.app.windows.size(), 1u);
  EXPECT_EQ(config.app.windows[0].label, "main");
  EXPECT_TRUE(config.app.windows[0].create);
  EXPECT_FALSE(config.app.windows[0].max_width.has_value());
  ASSERT_EQ(config.plugins.size(), 1u);
  EXPECT_EQ(config.plugins.at("updater").dump(), R"({"endpoints":[],"pubkey":""})");
  EXPECT_FALSE(config.app.security.csp.has_value());
  EXPECT_TRUE(config.app.security.headers.empty());
  EXPECT_FALSE(config.app.security.freeze_prototype);
  EXPECT_FALSE(config.app.with_global_api);
  EXPECT_EQ(config.build.frontend_dist, "../web-dist");
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(config.product_name, "TarnelDadu");
  EXPECT_EQ(config.version, "1.0.0");
}

TEST(PackageInfo, IsVersionOneWithItsTexts) {
  PackageInfo info = build_package_info();
  EXPECT_EQ(info.name, "TarnelDadu");
  EXPECT_EQ(info.version, (Version{1, 0, 0, "", ""}));
  EXPECT_EQ(info.authors, "");
  EXPECT_EQ(info.description, "Tarnel desktop shell");
  EXPECT_EQ(info.crate_name, "tarnel-desktop");
}

// parse_version returns a variant holding a Version on success. From these cases: exactly three
// numeric parts, no leading zeros in numbers or numeric pre-release identifiers, nothing empty
// after "-" or "+", and each number must fit 64 bits, since 18446744073709551616 is 2^64.
TEST(SemanticVersion, ParsesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"1.0.0", true},      {"0.0.0", true},        {"10.20.30-rc.1+build.5", true},
      {"1.0", false},       {"1.0.0.0", false},     {"01.0.0", false},
      {"1.0.0-01", false},  {"1.0.0-", false},      {"1.0.0+", false},
      {"", false},          {"1.a.0", false},       {"18446744073709551616.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::holds_alternative<Version>(parse_version(c.text)), c.ok) << c.text;
  }
  auto v = std::get<Version>(parse_version("10.20.30-rc.1+build.5"));
  EXPECT_EQ(v, (Version{10, 20, 30, "rc.1", "build.5"}));
}

// The window icon is 32 by 32 RGBA at four bytes per pixel. Byte 3 is the alpha of the top-left
// pixel, and pixel (16,16) has its alpha at (16*32+16)*4+3 = 2115.
TEST(AppContextBuild, AssemblesTheFixedValuesAndThePlatformIcon) {
  AppContext context = build_app_context(EmbeddedAssets{});
  EXPECT_EQ(context.app_config.app.windows.size(), 1u);
  EXPECT_EQ(context.package_info.version, (Version{1, 0, 0, "", ""}));
  EXPECT_EQ(context.script_pattern, ScriptPattern::Brownfield);
  EXPECT_FALSE(context.application_icon.has_value());
  EXPECT_FALSE(context.component_scripts.has_value());
  ASSERT_TRUE(context.window_icon.has_value());
  const RgbaImage& icon = *context.window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32 * 4);
  // Corners are transparent, the middle of the badge is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// Zero or negative system sizes become 32; a positive size passes through unchanged.
TEST(WindowIcon, NonPositiveSystemSizesCountAsThirtyTwo) {
  EXPECT_EQ(large_icon_dimension(0), 32u);
  EXPECT_EQ(large_icon_dimension(-5), 32u);
  EXPECT_EQ(large_icon_dimension(48), 48u);
}

// Records exit codes and counts restarts instead of acting on them, so the tests can check what a
// component asked of the loop.
class RecordingControl : public AppControl {
 public:
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override { ++restarts; }
  std::vector<int> exits;
  int restarts = 0;
};

// The channel captures answer by reference, so the optional must outlive every use of the returned
// request.
CommandRequest request_with(nlohmann::json args, std::optional<InvokeAnswer>& answer) {
  CommandRequest request;
  request.args = std::move(args);
  request.answer = AnswerChannel([&answer](InvokeAnswer a) { answer = std::move(a); });
  return request;
}

// handle returns true for each known operation and answers it with an error whose body is a
// JSON-encoded string, quotes included. For the unknown "status" it returns false and sends no
// answer.
TEST(BuiltInComponents, UpdaterFailsEveryOperationWithoutEndpoints) {
  auto updater = make_updater_component();
  RecordingControl control;
  const auto settings = build_app_config().plugins.at("updater");
  ASSERT_FALSE(updater->initialize(&settings, control).has_value());
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    std::optional<InvokeAnswer> answer;
    EXPECT_TRUE(updater->handle(command, request_with(nlohmann::json::object(), answer)));
    ASSERT_TRUE(answer.has_value()) << command;
    EXPECT_EQ(answer->kind, InvokeAnswer::Kind::Error);
    EXPECT_EQ(std::get<std::string>(answer->body), "\"Updater does not have any endpoints set.\"");
  }
  std::optional<InvokeAnswer> answer;
  EXPECT_FALSE(updater->handle("status", request_with(nlohmann::json::object(), answer)));
  EXPECT_FALSE(answer.has_value());
}

// exit needs an integer code: {"code": 7} records exit 7, while the string "7" is answered with an
// error and adds no exit.
TEST(BuiltInComponents, ProcessRestartsAndExitsThroughTheLoop) {
  auto process = make_process_component();
  RecordingControl control;
  ASSERT_FALSE(process->initialize(nullptr, control).has_value());
  std::optional<InvokeAnswer> answer;
  EXPECT_TRUE(process->handle("restart", request_with(nlohmann::json::object(), answer)));
  EXPECT_EQ(control.restarts, 1);
  answer.reset();
  EXPECT_TRUE(process->handle("exit", request_with({{"code", 7}}, answer)));
  EXPECT_EQ(control.exits, std::vector<int>{7});
  answer.reset();
  EXPECT_TRUE(process->handle("exit", request_with({{"code", "7"}}, answer)));
  EXPECT_EQ(answer->kind, InvokeAnswer::Kind::Error);
  EXPECT_EQ(control.exits.size(), 1u);
}

// Copies share one answered state: the copy's send delivers, the original's later send returns
// false without calling the listener, and both report answered.
TEST(AnswerChannel, DeliversTheFirstAnswerOnly) {
  int delivered = 0;
  AnswerChannel channel([&](InvokeAnswer) { ++delivered; });
  AnswerChannel copy = channel;
  EXPECT_TRUE(copy.send(InvokeAnswer::ok_json("null")));
  EXPECT_FALSE(channel.send(InvokeAnswer::error_text("late")));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(channel.answered());
}

}  // namespace
}  // namespace tarnel
