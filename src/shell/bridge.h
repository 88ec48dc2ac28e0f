#pragma once
// Processing one page call, whichever way it arrived: the invoke-key test,
// admission by the access list, routing to a component or to the
// application's command handler, and the one answer.
#include <functional>
#include <string>
#include <string_view>

#include "shell/command_authority.h"
#include "shell/command_request.h"
#include "shell/component.h"

namespace tarnel {

struct BridgeRouting {
  std::string invoke_key;
  const CommandAuthority* authority = nullptr;
  // The built-in component of that name, or null.
  std::function<Component*(std::string_view name)> component;
  CommandHandler handler;
  // One line for the error stream (no line break).
  std::function<void(std::string_view line)> report;
};

// What a "plugin:" command text names: the component and the command.
struct ComponentCommand {
  std::string_view component;
  std::string_view command;
};
// The text between "plugin:" and the first "|", and the text after it up to
// the next "|"; none when `text` does not begin with "plugin:".
std::optional<ComponentCommand> split_component_command(std::string_view text);

bool invoke_key_matches(std::string_view sent, std::string_view expected);

inline constexpr const char* kWrongInvokeKeyLine = "ignored a page call that carried a wrong invoke key";

// Runs the call to its end on the calling thread. A call with a wrong key is
// released unanswered.
void process_call(const BridgeRouting& routing, CommandRequest request);

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace tarnel
