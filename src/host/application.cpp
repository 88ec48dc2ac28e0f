/*
 * Builds and runs the GTK application and decides how the process ends. build opens the display,
 * initializes the components in order, failing on the first error, and then makes the command
 * bridge with its core components. run queues the first-event handler, runs the GTK loop, and
 * afterwards rethrows a fatal error caught by guard_event or ends the process in exit_handling.
 * Windows are created on the first event, and closing the last one quits the loop with code 0.
 */
#include "host/application.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/bridge_host.h"
#include "host/core_components.h"
#include "host/main_window.h"
#include "host/process_entry.h"
#include "host/restart.h"
#include "host/right_to_left.h"

namespace tarnel {

Application::Application(AppBuilder builder, AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

Application::~Application() = default;

std::variant<std::unique_ptr<Application>, BuildError> Application::build(AppBuilder builder, AppContext context) {
  // A failed init means no display could be opened; the error text names the DISPLAY value, or an
  // empty one when it is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return BuildError{std::string("Runtime(CreateEventLoop(\"cannot open display: ") + (display ? display : "") +
                      "\"))"};
  }
  // GTK took the desktop language's direction; the program speaks Persian.
  make_right_to_left_the_default();
  std::unique_ptr<Application> app(new Application(std::move(builder), std::move(context)));
  for (auto& component : app->builder_.components()) {
    auto section = app->context_.app_config.plugins.find(std::string(component->name()));
    // A component with no section in the plugin config gets null settings, not an empty object.
    const nlohmann::json* settings =
        section == app->context_.app_config.plugins.end() ? nullptr : &section->second;
    if (auto error = component->initialize(settings, *app)) {
      return BuildError{"PluginInitialization(\"" + std::string(component->name()) + "\", \"" + *error + "\")"};
    }
  }
  app->make_bridge();
  return app;
}

void Application::make_bridge() {
  BridgeRouting routing;
  routing.invoke_key = builder_.invoke_key();
  routing.authority = &context_.command_authority;
  // Looks components up by exact name; BridgeHost wraps this to fall back to its core components.
  routing.component = [this](std::string_view name) -> Component* {
    for (auto& component : builder_.components()) {
      if (component->name() == name) return component.get();
    }
    return nullptr;
  };
  routing.handler = builder_.command_handler();
  bridge_ = std::make_unique<BridgeHost>(std::move(routing));
  for (auto& component : make_core_components(context_, *bridge_)) bridge_->add_core_component(std::move(component));
}

void Application::run() {
  // Creating windows inside the loop lets guard_event catch a FatalError they raise and stop the
  // loop.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        self->guard_event([self] { self->on_first_event(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  if (pending_fatal_) throw *pending_fatal_;
  exit_handling();
}

void Application::on_first_event() {
  for (const WindowConfig& config : context_.app_config.app.windows) {
    if (!config.create) continue;
    windows_.push_back(MainWindow::create(*this, config));
  }
  // The setup step is empty.
}

void Application::window_closed(MainWindow* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [window](const auto& w) { return w.get() == window; });
  if (it != windows_.end()) {
    // The pointer is released before erase, so the vector does not delete the window.
    it->release();  // the window frees itself once GTK has destroyed it
    windows_.erase(it);
  }
  if (windows_.empty()) {
    exit_code_ = 0;
    quit_loop();
  }
}

void Application::request_exit(int code) {
  exit_code_ = code;
  quit_loop();
}

void Application::request_restart() {
  restart_requested_ = true;
  // Outside the loop there is nothing to quit, so the process restarts at once.
  if (loop_running_) quit_loop();
  else exit_handling();
}

void Application::quit_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Application::exit_handling() {
  if (restart_requested_) {
    // A restart always ends with code 0, whatever exit_code_ holds.
    start_new_instance(recorded_executable_path(), recorded_arguments());
    exit_process(0);
  }
  exit_process(exit_code_);
}

}  // namespace tarnel
