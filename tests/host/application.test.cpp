// The event loop's own failure path: a fatal error while the loop handles an
// event stops the loop and reaches the start routine, which exits with 101.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "host/application.h"
#include "host/process_entry.h"

namespace tarnel {
namespace {

// Builds an application from the embedded default context with its window list emptied, so run()
// starts the event loop without opening a window. A BuildError is reported with its debug text.
std::unique_ptr<Application> build_without_windows() {
  AppContext context = build_app_context(EmbeddedAssets{});
  context.app_config.app.windows.clear();
  auto built = Application::build(AppBuilder{}, std::move(context));
  if (auto* error = std::get_if<BuildError>(&built)) ADD_FAILURE() << error->debug_text;
  return std::move(std::get<std::unique_ptr<Application>>(built));
}

TEST(ApplicationLoop, AFatalErrorInAnEventStopsTheLoopAndIsRaisedAfterIt) {
  auto app = build_without_windows();
  ASSERT_TRUE(app);
  // The idle callback runs once run() starts dispatching. It hands guard_event a body that raises
  // a fatal error, and G_SOURCE_REMOVE keeps it from firing a second time.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* application = static_cast<Application*>(data);
        application->guard_event([] { fatal("window event failed"); });
        return G_SOURCE_REMOVE;
      },
      app.get());
  // Stderr is captured around run() because the report of the fatal error goes there, with a
  // "thread '" prefix and the message.
  testing::internal::CaptureStderr();
  try {
    app->run();
    // Reaching this line means run() returned instead of rethrowing the error that guard_event
    // caught.
    ADD_FAILURE() << "the loop returned normally";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.message, "window event failed");
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thread '"), std::string::npos);
  EXPECT_NE(err.find("window event failed"), std::string::npos);
}

TEST(ApplicationBuild, AComponentThatCannotStartFailsTheBuild) {
  AppContext context = build_app_context(EmbeddedAssets{});
  // Endpoints given as a string instead of a list keeps the updater component from starting. The
  // build must then return a BuildError whose text names "updater".
  context.app_config.plugins["updater"] = nlohmann::json{{"endpoints", "not a list"}, {"pubkey", ""}};
  AppBuilder builder;
  builder.add_component(make_updater_component());
  auto built = Application::build(std::move(builder), std::move(context));
  ASSERT_TRUE(std::holds_alternative<BuildError>(built));
  EXPECT_NE(std::get<BuildError>(built).debug_text.find("updater"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
