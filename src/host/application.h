#pragma once
// The running application: the event loop on the main thread, its windows,
// and the way the process ends.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_builder.h"
#include "shell/app_context.h"
#include "shell/fatal.h"

namespace tarnel {

class MainWindow;
class BridgeHost;

struct BuildError {
  std::string debug_text;
};

class Application final : public AppControl {
 public:
  static std::variant<std::unique_ptr<Application>, BuildError> build(AppBuilder builder, AppContext context);
  ~Application() override;

  // Runs the event loop; ends the process from within it (never returns
  // normally), or raises the fatal error that stopped the loop.
  void run();

  void request_exit(int code) override;
  void request_restart() override;

  const AppContext& context() const { return context_; }
  AppBuilder& builder() { return builder_; }

  // Runs an event handler of the loop; a fatal error inside it stops the loop
  // and is raised again once the loop has returned.
  template <class Body>
  void guard_event(Body&& body) {
    try {
      body();
    } catch (const FatalError& error) {
      pending_fatal_ = error;
      quit_loop();
    }
  }

  void window_closed(MainWindow* window);

  // The command bridge; every web view that shows pages is attached to it.
  BridgeHost& bridge() { return *bridge_; }

 private:
  Application(AppBuilder builder, AppContext context);
  void on_first_event();
  void make_bridge();
  void quit_loop();
  [[noreturn]] void exit_handling();

  AppBuilder builder_;
  AppContext context_;
  std::unique_ptr<BridgeHost> bridge_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
  std::optional<FatalError> pending_fatal_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  bool loop_running_ = false;
};

}  // namespace tarnel
