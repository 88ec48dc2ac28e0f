/*
 * Decides, without asking the toolkit, the web view's data folder, whether automation is on, how
 * page requests are answered, and which unhandled keys become shell actions.
 */
#include "shell/web_view_policy.h"

namespace tarnel {

bool automation_switch_on(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  // Matching is exact, so "1" and "yes" are on, and so are "False" and "00"; only null, "", "0"
  // and "false" are off.
  return !text.empty() && text != "0" && text != "false";
}

std::optional<std::string> web_view_data_folder(const DataFolderInputs& inputs) {
  // Empty strings count as absent at every step, so an empty override falls through to the
  // configured folder.
  auto usable = [](const std::optional<std::string>& value) { return value && !value->empty(); };
  if (usable(inputs.override_folder)) return inputs.override_folder;
  if (usable(inputs.configured)) return inputs.configured;
  // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
  std::string base;
  // A relative XDG_DATA_HOME such as "data" is skipped. With home "/home/u" and identifier
  // "ident", the result is "/home/u/.local/share/ident".
  if (usable(inputs.xdg_data_home) && inputs.xdg_data_home->front() == '/') {
    base = *inputs.xdg_data_home;
  } else if (usable(inputs.home)) {
    base = *inputs.home;
    // back() is safe here because usable has ensured the string is non-empty.
    if (base.back() != '/') base += '/';
    base += ".local/share";
  } else {
    return std::nullopt;
  }
  if (base.back() != '/') base += '/';
  return base + inputs.identifier;
}

PageRequestAnswer answer_page_request(PageRequest request) {
  return request == PageRequest::NewWindow ? PageRequestAnswer::Refuse : PageRequestAnswer::LeaveToWebView;
}

ShellKeyAction shell_key_action(const KeyChord& chord) {
  // Modifiers must match exactly: Ctrl+Shift+R, or F5 with any modifier, gives None.
  const bool none = !chord.ctrl && !chord.alt && !chord.shift && !chord.super;
  const bool ctrl_only = chord.ctrl && !chord.alt && !chord.shift && !chord.super;
  const bool alt_only = chord.alt && !chord.ctrl && !chord.shift && !chord.super;
  switch (chord.key) {
    case KeyChord::Key::F5:
      return none ? ShellKeyAction::Reload : ShellKeyAction::None;
    case KeyChord::Key::R:
      return ctrl_only ? ShellKeyAction::Reload : ShellKeyAction::None;
    case KeyChord::Key::P:
      return ctrl_only ? ShellKeyAction::Print : ShellKeyAction::None;
    case KeyChord::Key::F:
      return ctrl_only ? ShellKeyAction::Find : ShellKeyAction::None;
    case KeyChord::Key::Left:
      return alt_only ? ShellKeyAction::Back : ShellKeyAction::None;
    case KeyChord::Key::Right:
      return alt_only ? ShellKeyAction::Forward : ShellKeyAction::None;
    case KeyChord::Key::Other:
      break;
  }
  return ShellKeyAction::None;
}

bool acts_before_page(ShellKeyAction action) {
  return action == ShellKeyAction::Back || action == ShellKeyAction::Forward;
}

}  // namespace tarnel
