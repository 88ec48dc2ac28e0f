#pragma once
// Built-in components: named groups of commands that pages reach as
// "plugin:<component>|<command>".
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_request.h"

namespace tarnel {

// What components may ask of the running application's event loop.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Ends the event loop; the process then exits with `code`.
  virtual void request_exit(int code) = 0;
  // Ends the event loop; the exit handling starts a new instance and exits 0.
  virtual void request_restart() = 0;
};

class Component {
 public:
  virtual ~Component() = default;
  virtual std::string_view name() const = 0;
  // Called once while the application is built, with the component's section
  // of the configuration (null when it has none). A returned text fails the
  // build with that text.
  virtual std::optional<std::string> initialize(const nlohmann::json* settings, AppControl& control) = 0;
  // Takes the request when it knows `command` (answering it once) and returns
  // true; returns false otherwise.
  virtual bool handle(std::string_view command, CommandRequest request) = 0;
};

std::unique_ptr<Component> make_process_component();
std::unique_ptr<Component> make_updater_component();

inline constexpr const char* kUpdaterNoEndpoints = "Updater does not have any endpoints set.";

}  // namespace tarnel
