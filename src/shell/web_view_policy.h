#pragma once
// What the shell decides about its web views without asking the toolkit: the
// data folder, the automation switch, page requests, and the keys and wheel
// gestures it keeps or drops.
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// Environment variable that lets a WebDriver session drive the web view.
inline constexpr const char* kAutomationVariable = "TARNEL_WEBVIEW_AUTOMATION";
// Replaces the data folder, as the Windows web view's loader does; tests use
// it to isolate their stored data.
inline constexpr const char* kUserDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";

// The automation switch is on for any non-empty value except "0" and "false".
bool automation_switch_on(const char* value);

struct DataFolderInputs {
  std::string identifier;                      // the application identifier
  std::optional<std::string> configured;       // the window's data directory
  std::optional<std::string> override_folder;  // kUserDataFolderVariable
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> home;             // the user's home directory
};

// The folder where the web view keeps the pages' data: the override, else the
// configured folder, else the user's data directory followed by the
// identifier. None when no user directory is known: the web view then keeps
// its own default.
std::optional<std::string> web_view_data_folder(const DataFolderInputs& inputs);

// A page asking to go somewhere: in its own view (a link, a form, script),
// or in a new window (window.open, target="_blank", a form aimed at a new
// window).
enum class PageRequest { Navigation, NewWindow };
enum class PageRequestAnswer { LeaveToWebView, Refuse };

// New windows are refused; navigation is not restricted. Downloads and
// permission requests are not refused either: the user answers them.
PageRequestAnswer answer_page_request(PageRequest request);

// A key press that the page did not handle.
struct KeyChord {
  enum class Key { F5, R, P, F, Left, Right, Other };
  Key key = Key::Other;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
};

enum class ShellKeyAction { None, Reload, Print, Find, Back, Forward };

// The browser keys the shell keeps: F5 and Ctrl+R reload, Ctrl+P prints,
// Ctrl+F opens the find bar, Alt+Left and Alt+Right go back and forward. Zoom and developer-tool keys
// are not among them, so they do nothing.
ShellKeyAction shell_key_action(const KeyChord& chord);

// Whether the shell acts on the key before the page sees it. Reload, print
// and find wait for the page, which may use the key itself; back and forward
// cannot, because the web view counts every arrow key as handled (it
// scrolls), so an unhandled Alt+Left never comes back from the page.
bool acts_before_page(ShellKeyAction action);

}  // namespace tarnel
