#pragma once
// The application builder: the per-process invoke key, the built-in
// components and the application's own command handler, gathered before the
// application is built.
#include <memory>
#include <string>
#include <vector>

#include "shell/command_request.h"
#include "shell/component.h"

namespace tarnel {

// 16 bytes from the system's random source in Z85: 20 characters.
std::string make_invoke_key();

class AppBuilder {
 public:
  // The framework's defaults: a new invoke key and a command handler that
  // declines every command.
  AppBuilder();

  const std::string& invoke_key() const { return invoke_key_; }

  AppBuilder& add_component(std::unique_ptr<Component> component);
  // Replaces (and releases) the current application command handler.
  AppBuilder& invoke_handler(CommandHandler handler);

  std::vector<std::unique_ptr<Component>>& components() { return components_; }
  const CommandHandler& command_handler() const { return handler_; }

 private:
  std::string invoke_key_;
  std::vector<std::unique_ptr<Component>> components_;
  CommandHandler handler_;
};

}  // namespace tarnel
