#include "host/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/application.h"
#include "host/asset_scheme.h"
#include "host/bridge_host.h"
#include "host/drop_target.h"
#include "host/find_bar.h"
#include "host/page_notice.h"
#include "host/web_view_setup.h"
#include "host/window_frame.h"
#include "shell/fatal.h"
#include "shell/origins.h"
#include "shell/web_view_policy.h"
#include "shell/web_view_runtime.h"
#include "shell/window_placement.h"

namespace tarnel {
namespace {

// Labels of the configured windows that exist.
std::vector<std::string>& labels_in_use() {
  static std::vector<std::string> labels;
  return labels;
}

GdkPixbuf* pixbuf_from_icon(const RgbaImage& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// What a WebDriver session's window is made from.
struct AutomationTarget {
  Application* app;
  const WindowConfig* config;
  WebKitWebContext* context;
};

MainWindow::MainWindow(Application& app, const WindowConfig& config, Kind kind)
    : app_(app), config_(config), kind_(kind), label_(config.label) {}

std::unique_ptr<MainWindow> MainWindow::create(Application& app, const WindowConfig& config) {
  auto& labels = labels_in_use();
  if (std::find(labels.begin(), labels.end(), config.label) != labels.end()) {
    fatal("Failed to setup app: a window with label `" + config.label + "` already exists");
  }
  std::unique_ptr<MainWindow> self(new MainWindow(app, config, Kind::Configured));
  labels.push_back(config.label);
  // The bridge's preparation waits on the main loop; with no window shown
  // yet, nothing a user does can be handled during it.
  if (web_view_runtime_present()) {
    self->context_ = self->make_web_context();
    app.bridge().prepare(self->context_);
  }
  self->make_window();
  self->make_web_view();
  return self;
}

MainWindow::~MainWindow() {
  if (kind_ == Kind::Configured) {
    auto& labels = labels_in_use();
    if (auto it = std::find(labels.begin(), labels.end(), label_); it != labels.end()) labels.erase(it);
  }
  if (window_) {
    // Unwinding out of a failed creation: the window goes without reporting.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (context_) g_object_unref(context_);
}

void MainWindow::make_window() {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  // The page's title never replaces this one.
  gtk_window_set_title(window_, config_.title.c_str());
  if (const auto& icon = app_.context().window_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  // Realized but not shown, so the window manager can tell its frame.
  gtk_widget_realize(widget);
  if (config_.center) {
    GdkMonitor* primary = gdk_display_get_monitor_at_point(gtk_widget_get_display(widget), 0, 0);
    const int scale = gdk_monitor_get_scale_factor(primary);
    GdkRectangle area;
    gdk_monitor_get_workarea(primary, &area);
    const PixelRect work_area{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    const RestoredPlacement placement = centred_placement(config_, scale, request_frame_extents(window_), work_area);
    gtk_window_set_default_size(window_, static_cast<int>(std::lround(placement.logical_client_width)),
                                static_cast<int>(std::lround(placement.logical_client_height)));
    gtk_window_move(window_, static_cast<int>(std::lround(placement.logical_x)),
                    static_cast<int>(std::lround(placement.logical_y)));
  } else {
    gtk_window_set_default_size(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));
  }
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config_.min_width.value_or(0));
    hints.min_height = static_cast<int>(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  follow_frame_theme(window_);

  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<MainWindow*>(data)->on_destroyed();
                   }),
                   this);
  gtk_widget_show(widget);
  gtk_window_present(window_);
  // Shown at the restored placement first, so restoring returns there.
  if (config_.maximized) gtk_window_maximize(window_);
}

void MainWindow::make_web_view() {
  if (kind_ == Kind::Configured && !web_view_runtime_present()) {
    show_runtime_missing_dialog();
    fatal(std::string("Failed to setup app: ") + kRuntimeMissingError);
  }
  if (!context_) context_ = make_web_context();
  web_view_ = create_web_view(context_, config_, kind_ == Kind::AutomationSession);
  take_drops(web_view_, [this](const DragDropEvent& event) {
    app_.guard_event([&] {
      if (drag_drop_listener_) drag_drop_listener_(event);
    });
  });
  // The view fills the window; the find bar and the notices float over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view_));
  add_find_bar(GTK_OVERLAY(overlay), web_view_);
  add_page_notice(GTK_OVERLAY(overlay), web_view_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show(overlay);
  gtk_widget_show(GTK_WIDGET(web_view_));
  // Keys go to the page from the start, not only after a click into it.
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));

  // Page schemes and page scripts go on before the first load.
  register_page_scheme(webkit_web_view_get_context(web_view_), app_.context().embedded_files);
  app_.bridge().attach(web_view_, config_.label, config_.label);

  if (kind_ == Kind::Configured) webkit_web_view_load_uri(web_view_, kStartPageUrl);
}

void MainWindow::on_destroyed() {
  window_ = nullptr;
  web_view_ = nullptr;
  if (kind_ == Kind::Configured) {
    Application& owner = app_;
    owner.guard_event([&] { owner.window_closed(this); });
  }
  delete this;  // the application released its ownership above, sessions own themselves
}

WebKitWebContext* MainWindow::make_web_context() {
  const bool automation = automation_switch_on(std::getenv(kAutomationVariable));
  WebKitWebContext* context = create_web_context(app_.context().app_config, config_, automation);
  if (automation) {
    // Sessions get views on this same context, so they share its data,
    // schemes and everything registered on it.
    auto* target = new AutomationTarget{&app_, &config_, context};
    g_object_set_data_full(G_OBJECT(context), "tarnel-automation-target", target,
                           [](gpointer data) { delete static_cast<AutomationTarget*>(data); });
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                             auto* target = static_cast<AutomationTarget*>(data);
                             WebKitWebView* view = nullptr;
                             target->app->guard_event([&] { view = open_automation_session(*target); });
                             return view;
                           }),
                           data);
        }),
        target);
  }
  return context;
}

WebKitWebView* MainWindow::open_automation_session(const AutomationTarget& target) {
  // Freed when its window goes.
  auto* session = new MainWindow(*target.app, *target.config, Kind::AutomationSession);
  session->context_ = WEBKIT_WEB_CONTEXT(g_object_ref(target.context));
  session->make_window();
  // Tells its window from the main one to whoever drives the session: they
  // share a title, and either may be made first.
  gtk_window_set_role(session->window_, "automation-session");
  session->make_web_view();
  g_signal_connect_swapped(session->web_view_, "close", G_CALLBACK(gtk_widget_destroy), session->window_);
  return session->web_view_;
}

}  // namespace tarnel
