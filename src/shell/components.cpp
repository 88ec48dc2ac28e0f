/*
 * Provides two built-in components. The process component handles restart and exit. In each case
 * it answers the page first and then asks the AppControl that initialize saved to end the event
 * loop. The updater component only checks its settings section and refuses every update command
 * with one fixed error. Commands that neither component knows make handle return false.
 */
#include <cstdint>
#include <limits>

#include "shell/component.h"

namespace tarnel {
namespace {

class ProcessComponent final : public Component {
 public:
  std::string_view name() const override { return "process"; }

  std::optional<std::string> initialize(const nlohmann::json*, AppControl& control) override {
    control_ = &control;
    return std::nullopt;
  }

  bool handle(std::string_view command, CommandRequest request) override {
    if (command == "restart") {
      // The page is answered before the loop is asked to end, so the reply is sent while the shell
      // is still running.
      return_invoke_result(request, InvokeAnswer::ok_value(nullptr));
      control_->request_restart();
      return true;
    }
    if (command == "exit") {
      // A byte payload counts as no arguments, and so does a non-object. Both end in the
      // missing-key error.
      const nlohmann::json* args = request.args.is_bytes() ? nullptr : &request.args.json();
      int code = 0;
      if (args && args->is_object() && args->contains("code")) {
        const auto& value = (*args)["code"];
        // The code must be a JSON integer within the signed 32-bit range. For example, 3000000000
        // or 1.5 gets the expected-i32 error, while -1 passes.
        if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
            value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
          return_invoke_result(request, InvokeAnswer::error_text("invalid args `code` for command `exit`: expected i32"));
          return true;
        }
        // The range check above ensures the conversion to int keeps the value unchanged.
        code = value.get<int>();
      } else {
        return_invoke_result(request, InvokeAnswer::error_text(
                                          "invalid args `code` for command `exit`: command exit missing required key code"));
        return true;
      }
      return_invoke_result(request, InvokeAnswer::ok_value(nullptr));
      control_->request_exit(code);
      return true;
    }
    return false;
  }

 private:
  // Set by initialize. handle dereferences it, so initialize must run before any command is
  // handled.
  AppControl* control_ = nullptr;
};

// The self-update component. This build carries no update address, so every
// operation ends at once with the component's own error.
class UpdaterComponent final : public Component {
 public:
  std::string_view name() const override { return "updater"; }

  std::optional<std::string> initialize(const nlohmann::json* settings, AppControl&) override {
    // With no section, or a null one, there is nothing to check.
    if (settings == nullptr || settings->is_null()) return std::nullopt;
    if (!settings->is_object()) return "updater settings must be an object";
    if (auto it = settings->find("endpoints"); it != settings->end()) {
      if (!it->is_array()) return "updater `endpoints` must be an array";
      // Checking an address needs the HTTPS client and signature checks that
      // this build leaves out; it ships with no address.
      if (!it->empty()) return "this build cannot check update addresses";
    }
    // The key is only type-checked; its text is not used anywhere here.
    if (auto it = settings->find("pubkey"); it != settings->end() && !it->is_string()) {
      return "updater `pubkey` must be a string";
    }
    return std::nullopt;
  }

  bool handle(std::string_view command, CommandRequest request) override {
    // Any other command returns false and leaves the request unanswered.
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
      return false;
    }
    return_invoke_result(request, InvokeAnswer::error_text(kUpdaterNoEndpoints));
    return true;
  }
};

}  // namespace

std::unique_ptr<Component> make_process_component() { return std::make_unique<ProcessComponent>(); }
std::unique_ptr<Component> make_updater_component() { return std::make_unique<UpdaterComponent>(); }

}  // namespace tarnel
