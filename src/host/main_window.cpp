#include "host/main_window.h"

#include "host/application.h"
#include "host/bridge_host.h"
#include "shell/fatal.h"

namespace tarnel {
namespace {

GdkPixbuf* pixbuf_from_icon(const RgbaImage& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

const char kStartPage[] =
    "<!DOCTYPE html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><title>تارنل zez</title></head>"
    "<body><h1>تارنل zez</h1></body></html>";

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(Application& app, const WindowConfig& config) {
  std::unique_ptr<MainWindow> self(new MainWindow(app, config.label));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) fatal("Failed to setup app: the main window could not be created");
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, config.title.c_str());
  gtk_window_set_default_size(self->window_, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(self->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (const auto& icon = app.context().window_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(self->window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (config.center) gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);

  GtkWidget* view = webkit_web_view_new();
  if (!view) fatal("Failed to setup app: the web view could not be created");
  self->web_view_ = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  app.bridge().attach(self->web_view_, config.label, config.label);
  webkit_web_view_load_html(self->web_view_, kStartPage, "about:blank");

  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* me = static_cast<MainWindow*>(data);
                     Application& owner = me->app_;
                     owner.guard_event([&] { owner.window_closed(me); });
                     delete me;
                   }),
                   self.get());
  gtk_widget_show_all(window);
  if (config.maximized) gtk_window_maximize(self->window_);
  return self;
}

MainWindow::~MainWindow() = default;

}  // namespace tarnel
