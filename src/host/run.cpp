// The run step: assemble the application, build its context on the context
// thread, then build and run it. The event loop owns the main thread after.
#include "devices/device_commands.h"
#include "host/application.h"
#include "host/process_entry.h"
#include "shell/app_builder.h"
#include "shell/context_thread.h"
#include "shell/fatal.h"

namespace tarnel {

void run() {
  AppBuilder builder;
  builder.add_component(make_process_component());
  builder.add_component(make_updater_component());
  builder.invoke_handler(devices::dispatch_device_command);

  ContextThreadSettings thread_settings = default_context_thread_settings();
  EmbeddedAssets assets = embedded_assets();
  AppContext context = build_context_on_thread(
      thread_settings, [assets = std::move(assets)]() mutable { return build_app_context(std::move(assets)); });

  auto built = Application::build(std::move(builder), std::move(context));
  if (auto* error = std::get_if<BuildError>(&built)) {
    fatal("اجرای تارنل ناموفق بود: " + error->debug_text);
  }
  std::get<std::unique_ptr<Application>>(built)->run();
}

}  // namespace tarnel
