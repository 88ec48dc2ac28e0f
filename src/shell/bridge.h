#pragma once
// Processing one page call, whichever way it arrived: the invoke-key test,
// admission by the access list, routing to a component or to the
// application's command handler, and the one answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command_authority.h"
#include "shell/command_request.h"
#include "shell/component.h"

namespace tarnel {

inline constexpr const char* kWrongInvokeKeyLine = "ignored a page call that carried a wrong invoke key";

// The report lines of wrong-key calls, so that a flood of them cannot fill a
// log: the first few go out as they come, then at most one a second, which
// counts the calls ignored without a line since the one before.
class WrongKeyReports {
 public:
  static constexpr int kBurst = 10;
  static constexpr std::chrono::milliseconds kInterval{1000};
  // The line for a wrong-key call at `now`, or none.
  std::optional<std::string> line_for_call(std::chrono::steady_clock::time_point now);

 private:
  double tokens_ = kBurst;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t unreported_ = 0;
};

struct BridgeRouting {
  std::string invoke_key;
  const CommandAuthority* authority = nullptr;
  // The built-in component of that name, or null.
  std::function<Component*(std::string_view name)> component;
  CommandHandler handler;
  // One line for the error stream (no line break).
  std::function<void(std::string_view line)> report;
  std::shared_ptr<WrongKeyReports> wrong_key_reports = std::make_shared<WrongKeyReports>();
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

// True when `sent` is not the process's key: the call is to be released
// unanswered. Writes the (rate-limited) report line.
bool is_wrong_key_call(const BridgeRouting& routing, std::string_view sent);

// Runs the call to its end on the calling thread. A call with a wrong key is
// released unanswered.
void process_call(const BridgeRouting& routing, CommandRequest request);

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace tarnel
