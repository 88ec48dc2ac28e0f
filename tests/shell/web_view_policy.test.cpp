/*
 * Table-driven tests of the web view policy functions: whether the automation switch is on, which
 * data folder the web view uses, how page requests are answered, which key chords become shell
 * actions, and whether an action runs before or after the page sees the key. Each test feeds its
 * cases to one free function and compares the result, so the cases are independent and share no
 * state.
 */
#include <gtest/gtest.h>

#include "shell/web_view_policy.h"

namespace tarnel {
namespace {

// Unset, empty, "0" and "false" must all read as off, while "1", "true" and "yes" read as on; the
// failure message prints "(unset)" for the null case, since streaming a null char pointer is not
// allowed.
TEST(AutomationSwitch, IsOnOnlyForAMeaningfulValue) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false},
               {"1", true},      {"true", true}, {"yes", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(automation_switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

// The expected order is: a non-empty override, then the configured folder, then an absolute XDG
// data home, then home plus ".local/share". The app id is appended only to the XDG or home path,
// and a trailing slash does not double. For example, the relative XDG "data" is ignored, which
// gives "/home/u/.local/share/ir.tarnel.dadu". With no home and no usable XDG, the result is
// empty.
TEST(DataFolder, OverrideThenConfiguredThenTheUsersDataDirectory) {
  using S = std::optional<std::string>;
  const struct {
    const char* name;
    S configured, override_folder, xdg, home, expected;
  } cases[] = {
      {"xdg data home", {}, {}, "/data/u", "/home/u", "/data/u/ir.tarnel.dadu"},
      {"xdg data home with slash", {}, {}, "/data/u/", "/home/u", "/data/u/ir.tarnel.dadu"},
      {"home when xdg is unset", {}, {}, {}, "/home/u", "/home/u/.local/share/ir.tarnel.dadu"},
      {"home when xdg is empty", {}, {}, "", "/home/u/", "/home/u/.local/share/ir.tarnel.dadu"},
      {"relative xdg is invalid", {}, {}, "data", "/home/u", "/home/u/.local/share/ir.tarnel.dadu"},
      {"override replaces the folder", {}, "/tmp/isolated", "/data/u", "/home/u", "/tmp/isolated"},
      {"override wins over configured", "/srv/cfg", "/tmp/isolated", {}, "/home/u", "/tmp/isolated"},
      {"configured folder", "/srv/cfg", {}, "/data/u", "/home/u", "/srv/cfg"},
      {"empty override is unset", {}, "", {}, "/home/u", "/home/u/.local/share/ir.tarnel.dadu"},
      {"no user directory", {}, {}, {}, {}, {}},
      {"no user directory, relative xdg", {}, {}, "data", "", {}},
  };
  for (const auto& c : cases) {
    // The positional order must match the inputs struct: app id, configured, override, XDG, home.
    DataFolderInputs inputs{"ir.tarnel.dadu", c.configured, c.override_folder, c.xdg, c.home};
    EXPECT_EQ(web_view_data_folder(inputs), c.expected) << c.name;
  }
}

// Requests to open a new window are refused outright, while ordinary navigations are passed
// through for the web view to handle itself.
TEST(PageRequests, NewWindowsAreRefusedAndNavigationIsFree) {
  EXPECT_EQ(answer_page_request(PageRequest::NewWindow), PageRequestAnswer::Refuse);
  EXPECT_EQ(answer_page_request(PageRequest::Navigation), PageRequestAnswer::LeaveToWebView);
}

// The flags after the key are positional modifiers, so each action matches only its exact chord.
// For example, {K::R, true} is Reload, but the same key with no flag, or with an extra flag, maps
// to None.
TEST(ShellKeys, OnlyTheKeptBrowserKeysActWithTheirExactModifiers) {
  using K = KeyChord::Key;
  using A = ShellKeyAction;
  const struct {
    KeyChord chord;
    ShellKeyAction action;
  } cases[] = {
      {{K::F5}, A::Reload},
      {{K::R, true}, A::Reload},
      {{K::P, true}, A::Print},
      {{K::F, true}, A::Find},
      {{K::Left, false, true}, A::Back},
      {{K::Right, false, true}, A::Forward},
      // Other modifiers, or none, make them something else.
      {{K::R}, A::None},
      {{K::P}, A::None},
      {{K::F5, true}, A::None},
      {{K::R, true, false, true}, A::None},
      {{K::P, true, true}, A::None},
      {{K::F}, A::None},
      {{K::F, true, false, true}, A::None},
      {{K::F, true, true}, A::None},
      {{K::F, true, false, false, true}, A::None},
      {{K::Left}, A::None},
      {{K::Left, true}, A::None},
      {{K::Right, false, true, true}, A::None},
      {{K::Left, false, true, false, true}, A::None},
      // Zoom, developer-tool and every other key: nothing.
      {{K::Other, true}, A::None},
      {{K::Other, true, false, true}, A::None},
      {{K::Other}, A::None},
  };
  for (const auto& c : cases) {
    // The chord is printed field by field because a failing case in the array has no name of its
    // own.
    EXPECT_EQ(shell_key_action(c.chord), c.action)
        << "key " << static_cast<int>(c.chord.key) << " ctrl " << c.chord.ctrl << " alt " << c.chord.alt << " shift "
        << c.chord.shift << " super " << c.chord.super;
  }
}

// Back and Forward are taken before the page gets the key; Reload, Print and Find are applied only
// after it.
TEST(ShellKeys, BackAndForwardActBeforeThePageReloadPrintAndFindAfterIt) {
  EXPECT_TRUE(acts_before_page(ShellKeyAction::Back));
  EXPECT_TRUE(acts_before_page(ShellKeyAction::Forward));
  EXPECT_FALSE(acts_before_page(ShellKeyAction::Reload));
  EXPECT_FALSE(acts_before_page(ShellKeyAction::Print));
  EXPECT_FALSE(acts_before_page(ShellKeyAction::Find));
}

}  // namespace
}  // namespace tarnel
