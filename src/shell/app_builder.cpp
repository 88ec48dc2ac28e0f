/*
 * Creates the per-process invoke key from 16 bytes of system randomness encoded in Z85, and
 * gathers components and the application's command handler through setters that return the builder
 * for chaining.
 */
#include "shell/app_builder.h"

#include <array>

#include "shell/os_random.h"
#include "shell/z85.h"

namespace tarnel {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  fill_os_random(bytes);
  return *z85_encode(bytes);
}

AppBuilder::AppBuilder() : invoke_key_(make_invoke_key()), handler_([](CommandRequest) { return false; }) {}

AppBuilder& AppBuilder::add_component(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace tarnel
