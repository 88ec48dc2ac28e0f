/*
 * Carries one page call from its invoke key to its single answer. A call with a wrong key is
 * released unanswered, with a report line limited by WrongKeyReports. An admitted call goes to the
 * component named by a "plugin:" command, or else to the application's handler. A refusal, or a
 * call nobody takes, is answered with an error text.
 */
#include "shell/bridge.h"

#include <algorithm>

namespace tarnel {

// "plugin:fs|read|x" gives "fs" and "read"; "plugin:fs" gives "fs" and an empty command. Both
// parts are views into `text`.
std::optional<ComponentCommand> split_component_command(std::string_view text) {
  constexpr std::string_view prefix = "plugin:";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return ComponentCommand{text, {}};
  std::string_view command = text.substr(bar + 1);
  return ComponentCommand{text.substr(0, bar), command.substr(0, command.find('|'))};
}

bool invoke_key_matches(std::string_view sent, std::string_view expected) {
  if (sent.size() != expected.size()) return false;
  // Every byte is looked at, so the time taken does not tell where they differ.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    difference |= static_cast<unsigned char>(sent[i] ^ expected[i]);
  }
  return difference == 0;
}

// A bucket of kBurst tokens, refilled at one per kInterval. Example: eleven calls at once give ten
// lines and count the eleventh. A call 1.5 s later finds 1.5 tokens, and its line adds "(and 1
// more since the last report)".
std::optional<std::string> WrongKeyReports::line_for_call(std::chrono::steady_clock::time_point now) {
  if (last_) {
    std::chrono::duration<double> since = now - *last_;
    tokens_ = std::min<double>(kBurst, tokens_ + since.count() * 1000.0 / static_cast<double>(kInterval.count()));
  }
  last_ = now;
  if (tokens_ < 1.0) {
    ++unreported_;
    return std::nullopt;
  }
  tokens_ -= 1.0;
  std::string line = kWrongInvokeKeyLine;
  if (unreported_ > 0) line += " (and " + std::to_string(unreported_) + " more since the last report)";
  unreported_ = 0;
  return line;
}

bool is_wrong_key_call(const BridgeRouting& routing, std::string_view sent) {
  if (invoke_key_matches(sent, routing.invoke_key)) return false;
  if (routing.report && routing.wrong_key_reports) {
    if (auto line = routing.wrong_key_reports->line_for_call(std::chrono::steady_clock::now())) routing.report(*line);
  }
  return true;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void process_call(const BridgeRouting& routing, CommandRequest request) {
  if (is_wrong_key_call(routing, request.invoke_key)) {
    drop_invoke(std::move(request));
    return;
  }

  CommandAdmission admission = admit_command(*routing.authority, request.command, request.window_label,
                                             request.webview_label, request.page_url);
  if (!admission.admitted()) {
    request.answer.send(invoke_error_from_text(admission.refusal));
    return;
  }

  // The channel is shared by copies: it stays usable here when a component
  // or the handler declines the request and releases it.
  AnswerChannel answer = request.answer;
  if (auto named = split_component_command(request.command)) {
    // Copied out of the views into request.command before request.command is reassigned and
    // request is moved.
    std::string component_name(named->component);
    std::string command(named->command);
    Component* component = routing.component ? routing.component(component_name) : nullptr;
    bool taken = false;
    if (component != nullptr) {
      request.command = command;
      taken = component->handle(command, std::move(request));
    } else {
      // With no such component the request is released, and the answer kept above still sends
      // "Command ... not found".
      drop_invoke(std::move(request));
    }
    if (!taken) answer.send(invoke_error_from_text(command_not_found_text(command)));
    return;
  }

  std::string command = request.command;
  bool taken = routing.handler && routing.handler(std::move(request));
  if (!taken) answer.send(invoke_error_from_text(command_not_found_text(command)));
}

}  // namespace tarnel
