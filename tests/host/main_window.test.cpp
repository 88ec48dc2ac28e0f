// The main window of the real application, in this process: drops onto its
// web view are the shell's, made with a real drag of the X server's pointer
// from a drag source window beside it, on an X server of the test's own.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/application.h"
#include "host/main_window.h"
#include "host/support/private_display.h"
#include "host/support/main_loop.h"

namespace tarnel {
namespace {

using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::run_js;

// Runs `script` in the page and returns its value as text, or "error: " plus the message when
// evaluation fails. The completion callback writes into `result` on this frame, and pump_until
// keeps running the main loop here until that callback has set `done`.
std::string evaluate(WebKitWebView* view, const char* script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        // On failure `value` is null and `error` is set; each branch frees only what it received.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &result);
  pump_until([&] { return result.done; });
  return result.text;
}

// Runs xdotool (the X server's test extension) on `display` without waiting
// for it.
void pointer(const std::string& display, const std::vector<std::string>& steps) {
  std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
  for (const auto& step : steps) argv.push_back(const_cast<gchar*>(step.c_str()));
  argv.push_back(nullptr);
  // DISPLAY is changed only in this copy of the environment, which goes to the child, so xdotool
  // drives the private server while this process's own DISPLAY stays as it is.
  gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE);
  GError* error = nullptr;
  const bool started =
      g_spawn_async(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  g_strfreev(env);
  // An ASSERT in a void helper returns only from the helper; the calling test goes on after the
  // failure is recorded.
  ASSERT_TRUE(started) << (error ? error->message : "");
}

// The page cancels every drag event in the capture phase and records its type in window.seen. The
// body fills the viewport with no margin, so any point of the view lies over the page. The tests
// expect `seen` to stay empty, which shows the shell took the drag before the page saw it.
const char kPage[] = R"(<!DOCTYPE html><html><body style="margin:0;height:100vh">
<script>
  window.seen = [];
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    addEventListener(type, (event) => { window.seen.push(type); event.preventDefault(); }, true);
  }
</script></body></html>)";

// Answers the source's drag-data-get with two file URIs as a text/uri-list; the null entry ends
// the array. The shell is expected to report them as kDraggedPaths, in this order.
void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/%D9%81%D8%A7%DA%A9%D8%AA%D9%88%D8%B1%201.pdf", "file:///home/u/menu.png",
                         nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// Builds the real Application and its first configured window on the private display, loads kPage,
// and opens a drag source beside it. `events_` records, in arrival order, every DragDropEvent the
// window reports.
class MainWindowDrops : public testing::Test {
 protected:
  // One X server for the process, up until it exits: the toolkit keeps its
  // connection to the display it was given for good.
  // Other tests in the same process go on with the display they had.
  static const PrivateDisplay& display() {
    static PrivateDisplay server;
    static GdkDisplay* connection = [] () -> GdkDisplay* {
      // An empty name means the X server did not start; the connection stays null, and every later
      // call fails the EXPECT below.
      if (server.name().empty()) return nullptr;
      // If GTK already has a default display, it was already initialised, so only a second
      // connection to the private server is opened.
      if (gdk_display_get_default()) return gdk_display_open(server.name().c_str());
      // GTK is not initialised yet, so DISPLAY is pointed at the private server and gtk_init_check
      // connects to it as the default.
      setenv("DISPLAY", server.name().c_str(), 1);
      return gtk_init_check(nullptr, nullptr) ? gdk_display_get_default() : nullptr;
    }();
    EXPECT_NE(connection, nullptr) << "no private X server";
    // This runs on each call, because TearDown puts the earlier default display back.
    if (connection) gdk_display_manager_set_default_display(gdk_display_manager_get(), connection);
    return server;
  }

  void SetUp() override {
    // Saved before display() changes the default, so TearDown can restore it.
    previous_display_ = gdk_display_get_default();
    ASSERT_FALSE(display().name().empty()) << "Xvfb did not start";
    // The window's web view keeps its data here, not in the user's folder.
    data_folder_ = g_dir_make_tmp("tarnel-window-test-XXXXXX", nullptr);
    ASSERT_NE(data_folder_, nullptr);
    setenv("WEBVIEW2_USER_DATA_FOLDER", data_folder_, 1);

    // build yields a variant; any alternative other than an Application fails setup.
    // `windows.at(0)` throws if the config lists no windows.
    auto built = Application::build(AppBuilder{}, build_app_context(EmbeddedAssets{}));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(built));
    app_ = std::move(std::get<std::unique_ptr<Application>>(built));
    window_ = MainWindow::create(*app_, app_->context().app_config.app.windows.at(0));
    window_->set_drag_drop_listener([this](const DragDropEvent& event) { events_.push_back(event); });

    bool loaded = false;
    // The unary + turns the captureless lambda into a function pointer for G_CALLBACK. `d` points
    // at the local `loaded`, which is why the handler is disconnected before SetUp returns.
    g_signal_connect(window_->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    // The drop test checks that location.href still equals this base address afterwards, which
    // shows the drop did not navigate the view.
    webkit_web_view_load_html(window_->web_view(), kPage, "tarnel://localhost/drop.html");
    pump_until([&] { return loaded; });
    g_signal_handlers_disconnect_by_data(window_->web_view(), &loaded);
    ASSERT_TRUE(loaded);

    // The drag source: a small window in the top-left corner, above the
    // main window, offering two files.
    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source_), 160, 120);
    gtk_window_move(GTK_WINDOW(source_), 40, 60);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(offer_files), nullptr);
    gtk_widget_show_all(source_);
    // Gives the server time to map and place the window before its origin is read.
    pump_for(500);
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
    // Offset (60, 50) from the area's origin puts the press well inside the 160×120 window.
    source_x_ = x + 60;
    source_y_ = y + 50;
  }

  // The source window and the main window go first, then the default display is restored. The data
  // folder is removed by a synchronous `rm -rf` whose result is ignored.
  void TearDown() override {
    if (source_) gtk_widget_destroy(source_);
    window_.reset();
    unsetenv("WEBVIEW2_USER_DATA_FOLDER");
    if (previous_display_) gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_display_);
    if (data_folder_) {
      gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), data_folder_, nullptr};
      g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      g_free(data_folder_);
    }
  }

  // Screen position of a point of the web view.
  std::pair<int, int> over_view(int x, int y) {
    // Adds the view's window origin to a view-relative point: an origin of (100, 80) and the point
    // (700, 400) give (800, 480).
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_->web_view())), &ox, &oy);
    return {ox + x, oy + y};
  }

  bool has(DragDropEvent::Kind kind) const {
    for (const auto& event : events_)
      if (event.kind == kind) return true;
    return false;
  }

  GdkDisplay* previous_display_ = nullptr;
  gchar* data_folder_ = nullptr;
  std::unique_ptr<Application> app_;
  std::unique_ptr<MainWindow> window_;
  GtkWidget* source_ = nullptr;
  // The screen point where the drag is pressed, set in SetUp.
  int source_x_ = 0, source_y_ = 0;
  std::vector<DragDropEvent> events_;
};

const std::vector<std::string> kDraggedPaths{"/tmp/فاکتور 1.pdf", "/home/u/menu.png"};

TEST_F(MainWindowDrops, ADropReachesTheShellWithPathsAndPositionAndNotThePage) {
  // Assumes the view is at least 700×400 in size.
  auto [tx, ty] = over_view(700, 400);
  // The steps press at the source, move 30 pixels to pass the drag threshold, approach the target,
  // and release on it; the sleeps let each motion be handled. pointer() does not wait for xdotool,
  // so pump_until below is what lets GTK see these events.
  pointer(display().name(), {"mousemove", std::to_string(source_x_), std::to_string(source_y_), "sleep", "0.2", "mousedown", "1",
           "sleep", "0.2", "mousemove", std::to_string(source_x_ + 30), std::to_string(source_y_ + 30), "sleep", "0.2",
           "mousemove", std::to_string(tx - 50), std::to_string(ty - 20), "sleep", "0.3", "mousemove",
           std::to_string(tx), std::to_string(ty), "sleep", "0.3", "mouseup", "1"});
  pump_until([&] { return has(DragDropEvent::Kind::Drop); });
  // Keeps the loop running a little after the Drop, so that any stray later event, such as a
  // Leave, is recorded before the checks.
  pump_for(300);

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().kind, DragDropEvent::Kind::Enter);
  EXPECT_EQ(events_.front().paths, kDraggedPaths);
  EXPECT_TRUE(has(DragDropEvent::Kind::Over));
  EXPECT_FALSE(has(DragDropEvent::Kind::Leave)) << "a drop is no leave";
  ASSERT_EQ(events_.back().kind, DragDropEvent::Kind::Drop);
  EXPECT_EQ(events_.back().paths, kDraggedPaths);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_->web_view()));
  // The listener reports view coordinates in device pixels: at scale 2 this expects (1400, 800).
  EXPECT_DOUBLE_EQ(events_.back().x, 700.0 * scale);
  EXPECT_DOUBLE_EQ(events_.back().y, 400.0 * scale);

  EXPECT_EQ(evaluate(window_->web_view(), "window.seen.join(',')"), "") << "the page saw none of the drag";
  EXPECT_EQ(evaluate(window_->web_view(), "location.href"), "tarnel://localhost/drop.html");
}

TEST_F(MainWindowDrops, ADragThatLeavesTheViewEndsWithLeave) {
  auto [tx, ty] = over_view(600, 300);
  // The drag enters the view, moves within it, then returns to the source and is released there,
  // so the view should end with Leave and never see Drop.
  pointer(display().name(), {"mousemove", std::to_string(source_x_), std::to_string(source_y_), "sleep", "0.2", "mousedown", "1",
           "sleep", "0.2", "mousemove", std::to_string(source_x_ + 30), std::to_string(source_y_ + 30), "sleep", "0.2",
           "mousemove", std::to_string(tx), std::to_string(ty), "sleep", "0.3", "mousemove",
           std::to_string(tx + 20), std::to_string(ty + 10), "sleep", "0.3", "mousemove", std::to_string(source_x_),
           std::to_string(source_y_), "sleep", "0.3", "mouseup", "1"});
  pump_until([&] { return has(DragDropEvent::Kind::Leave); });
  pump_for(300);

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().kind, DragDropEvent::Kind::Enter);
  EXPECT_EQ(events_.front().paths, kDraggedPaths);
  EXPECT_EQ(events_.back().kind, DragDropEvent::Kind::Leave);
  EXPECT_FALSE(has(DragDropEvent::Kind::Drop));
  // An empty `seen` means none of the four capture listeners in kPage fired.
  EXPECT_EQ(evaluate(window_->web_view(), "window.seen.join(',')"), "");
}

}  // namespace
}  // namespace tarnel
