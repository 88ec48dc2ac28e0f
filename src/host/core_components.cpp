// The framework's core components that the access list grants to the main
// window and that this shell can answer truthfully: `app`, `window` and
// `webview`. Window and web-view commands act on the calling page's window.
// Sizes and positions are physical pixels (GTK's logical units times the
// window's scale factor).
#include "host/core_components.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>

#include "host/window_frame.h"
#include "shell/bridge.h"

namespace tarnel {
namespace {

using nlohmann::json;

// Builds a semantic-version style text: major, minor and patch joined by dots, then "-pre" and
// "+build" only when those parts are non-empty, so 1.2.3 with pre "beta" and build "7" gives
// "1.2.3-beta+7", and with both empty gives "1.2.3".
std::string version_text(const Version& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// A command's outcome: a JSON value, or an error text.
struct Outcome {
  // Left implicit on purpose, so a command body can return a plain json value (as get_all_windows
  // returns `labels`) and have it become a successful outcome.
  Outcome(json v) : value(std::move(v)) {}
  // A failure carries a null value; handle() looks at `error` first, so the value is never sent
  // for a failure.
  static Outcome failure(std::string text) {
    Outcome o(nullptr);
    o.error = std::move(text);
    return o;
  }
  json value;
  std::optional<std::string> error;
};

// A component whose commands each compute a JSON value.
class TableComponent : public Component {
 public:
  using Command = std::function<Outcome(CommandRequest&)>;

  // Takes no configuration and needs nothing from the app control; it always returns an empty
  // optional.
  std::optional<std::string> initialize(const nlohmann::json*, AppControl&) override { return std::nullopt; }

  // Returns false without answering when the table has no such command; otherwise runs the body
  // and answers the request exactly once, with an error built from the outcome's text or with its
  // value.
  bool handle(std::string_view command, CommandRequest request) override {
    auto it = commands_.find(command);
    if (it == commands_.end()) return false;
    Outcome outcome = it->second(request);
    return_invoke_result(request, outcome.error ? invoke_error_from_text(*outcome.error)
                                                : InvokeAnswer::ok_value(outcome.value));
    return true;
  }

 protected:
  // The transparent comparator lets find() look up a std::string_view command without building a
  // std::string for each call.
  std::map<std::string, Command, std::less<>> commands_;
};

class AppComponent final : public TableComponent {
 public:
  // Each answer is copied into its lambda here, so the commands answer with the values the context
  // held at construction, not any later ones.
  explicit AppComponent(const AppContext& context) {
    std::string version = version_text(context.package_info.version);
    commands_["version"] = [version](CommandRequest&) -> Outcome { return json(version); };
    // The framework is built into this program and versioned with it.
    commands_["tarnel_version"] = [version](CommandRequest&) -> Outcome { return json(version); };
    std::string name = context.package_info.name;
    commands_["name"] = [name](CommandRequest&) -> Outcome { return json(name); };
    std::string identifier = context.app_config.identifier;
    commands_["identifier"] = [identifier](CommandRequest&) -> Outcome { return json(identifier); };
    // The program is not installed from a package of a known kind.
    commands_["bundle_type"] = [](CommandRequest&) -> Outcome { return json(nullptr); };
    // Answers true without consulting anything.
    commands_["supports_multiple_windows"] = [](CommandRequest&) -> Outcome { return json(true); };
  }
  std::string_view name() const override { return "app"; }
};

// Helpers that shape points and sizes as the objects the page reads, e.g. xy(10, 20) gives
// {"x":10,"y":20}.
json xy(double x, double y) { return json{{"x", x}, {"y", y}}; }
json wh(double width, double height) { return json{{"width", width}, {"height", height}}; }

// Answers null for a null monitor; otherwise multiplies GDK's logical geometry and work area by
// the monitor's own scale factor, so a 1920x1080 monitor at scale 2 reports a size of 3840x2160.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return json(nullptr);
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  double scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  json name = nullptr;
  if (model) {
    // Display names come from the hardware; answers must be valid UTF-8.
    gchar* valid = g_utf8_make_valid(model, -1);
    name = valid;
    g_free(valid);
  }
  // "name" stays null when GDK reports no model for the monitor.
  return json{{"name", name},
              {"size", wh(geometry.width * scale, geometry.height * scale)},
              {"position", xy(geometry.x * scale, geometry.y * scale)},
              {"workArea",
               {{"position", xy(work.x * scale, work.y * scale)}, {"size", wh(work.width * scale, work.height * scale)}}},
              {"scaleFactor", scale}};
}

class WindowComponent final : public TableComponent {
 public:
  // Each command registered through on_window answers null when the calling view has no toplevel
  // GtkWindow, before its body runs.
  explicit WindowComponent(const BridgeHost& host) : host_(host) {
    on_window("title", [](GtkWindow* w) {
      const char* title = gtk_window_get_title(w);
      return json(title ? title : "");
    });
    on_window("inner_size", [](GtkWindow* w) {
      int width = 0, height = 0;
      // GTK reports the client area in logical units; multiplying by the window's integer scale
      // gives physical pixels, e.g. 800x600 at scale 2 becomes 1600x1200.
      gtk_window_get_size(w, &width, &height);
      double scale = scale_of(w);
      return wh(width * scale, height * scale);
    });
    on_window("outer_size", [](GtkWindow* w) {
      // The frame extents include the decorations; before the window is realized the rectangle
      // stays all zero, so the answer is 0x0.
      GdkRectangle frame = frame_of(w);
      double scale = scale_of(w);
      return wh(frame.width * scale, frame.height * scale);
    });
    on_window("inner_position", [](GtkWindow* w) {
      int x = 0, y = 0;
      // Until the window has a GdkWindow the origin stays (0, 0).
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
      double scale = scale_of(w);
      return xy(x * scale, y * scale);
    });
    on_window("outer_position", [](GtkWindow* w) {
      GdkRectangle frame = frame_of(w);
      double scale = scale_of(w);
      return xy(frame.x * scale, frame.y * scale);
    });
    on_window("scale_factor", [](GtkWindow* w) { return json(scale_of(w)); });
    on_window("is_maximized", [](GtkWindow* w) { return json(gtk_window_is_maximized(w) != FALSE); });
    on_window("is_minimized", [](GtkWindow* w) { return json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); });
    on_window("is_fullscreen", [](GtkWindow* w) { return json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); });
    on_window("is_always_on_top", [](GtkWindow* w) { return json(has_state(w, GDK_WINDOW_STATE_ABOVE)); });
    on_window("is_focused", [](GtkWindow* w) { return json(gtk_window_has_toplevel_focus(w) != FALSE); });
    on_window("is_decorated", [](GtkWindow* w) { return json(gtk_window_get_decorated(w) != FALSE); });
    on_window("is_resizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
    // GTK offers maximising exactly for resizable windows.
    on_window("is_maximizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
    // Answers true for every window, whatever its state.
    on_window("is_minimizable", [](GtkWindow*) { return json(true); });
    on_window("is_closable", [](GtkWindow* w) { return json(gtk_window_get_deletable(w) != FALSE); });
    on_window("is_visible", [](GtkWindow* w) { return json(gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE); });
    on_window("is_enabled", [](GtkWindow* w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); });
    on_window("theme", [](GtkWindow* w) { return json(is_dark(w) ? "dark" : "light"); });
    on_window("current_monitor", [](GtkWindow* w) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      // A window not yet realized has no GdkWindow and gets null rather than a monitor.
      return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
    });
    on_window("primary_monitor", [](GtkWindow* w) {
      return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
    });
    on_window("available_monitors", [](GtkWindow* w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      json list = json::array();
      // The list keeps GDK's monitor order, index 0 first.
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      }
      return list;
    });
    on_window("cursor_position", [](GtkWindow* w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      // With no seat or pointer the answer is (0, 0); the position is scaled by the calling
      // window's factor, not by the factor of the monitor under the pointer.
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      double scale = scale_of(w);
      return xy(x * scale, y * scale);
    });
    // A non-resizable window is left alone; the answer is null whether or not the state changed.
    on_window("internal_toggle_maximize", [](GtkWindow* w) {
      if (gtk_window_get_resizable(w)) {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
      }
      return json(nullptr);
    });
    // Several views may share one window, so labels are kept once each, in the order of their
    // first attached view.
    commands_["get_all_windows"] = [this](CommandRequest&) -> Outcome {
      json labels = json::array();
      for (const auto& attached : host_.attached_views()) {
        if (std::find(labels.begin(), labels.end(), attached.window_label) == labels.end()) {
          labels.push_back(attached.window_label);
        }
      }
      return labels;
    };
    // The point arrives in physical pixels, as positions leave.
    commands_["monitor_from_point"] = [this](CommandRequest& request) -> Outcome {
      // Checks "x" and then "y"; the first key that fails decides the error, e.g. {"x":"a"} gives
      // "invalid args `x` for command `monitor_from_point`: expected f64".
      double point[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        const char* key = i == 0 ? "x" : "y";
        const json* args = request.args.is_bytes() ? nullptr : &request.args.json();
        std::string prefix = std::string("invalid args `") + key + "` for command `monitor_from_point`: ";
        if (!args) {
          return Outcome::failure(prefix + "command monitor_from_point expected a value for key " + key +
                                  " but the IPC call used a bytes payload");
        }
        if (!args->is_object() || !args->contains(key)) {
          return Outcome::failure(prefix + "command monitor_from_point missing required key " + key);
        }
        if (!(*args)[key].is_number()) return Outcome::failure(prefix + "expected f64");
        point[i] = (*args)[key].get<double>();
      }
      GtkWindow* w = calling_window();
      // The arguments are validated before this, so bad arguments fail even from a call with no
      // window.
      if (!w) return json(nullptr);
      double scale = scale_of(w);
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      // Dividing by the calling window's scale turns physical pixels back into GDK's logical
      // units, truncating the fraction: x 3001 at scale 2 gives 1500.
      int x = static_cast<int>(point[0] / scale);
      int y = static_cast<int>(point[1] / scale);
      // GDK gives the nearest monitor for a point outside them all; there is none then.
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        // The test is half open, so a point on a monitor's right or bottom edge belongs to the
        // neighbour that starts there, not to this one.
        if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return monitor_json(monitor);
      }
      return json(nullptr);
    };
  }
  std::string_view name() const override { return "window"; }

 private:
  // A view not yet placed in a window is its own toplevel, which is not a GtkWindow, so that case
  // answers null.
  GtkWindow* calling_window() const {
    WebKitWebView* view = host_.calling_view();
    if (!view) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

  // Replaces any earlier command of the same name, since it assigns into the map.
  void on_window(const char* command, std::function<json(GtkWindow*)> body) {
    commands_[command] = [this, body = std::move(body)](CommandRequest&) -> Outcome {
      GtkWindow* w = calling_window();
      return w ? body(w) : json(nullptr);
    };
  }

  // GTK's widget scale factor is a whole number, so fractional desktop scaling is not reflected
  // here.
  static double scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

  static GdkRectangle frame_of(GtkWindow* w) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
    return frame;
  }

  // A window without a GdkWindow reports no state at all, so every state test answers false for
  // it.
  static bool has_state(GtkWindow* w, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk && (gdk_window_get_state(gdk) & state) != 0;
  }

  // The window's theme is the one its frame follows.
  static bool is_dark(GtkWindow* w) {
    return desktop_frame_theme(gtk_widget_get_settings(GTK_WIDGET(w))) == FrameTheme::Dark;
  }

  const BridgeHost& host_;
};

class WebviewComponent final : public TableComponent {
 public:
  explicit WebviewComponent(const BridgeHost& host) : host_(host) {
    // One entry per attached view, unlike get_all_windows, so a window hosting two views appears
    // twice under its window label.
    commands_["get_all_webviews"] = [this](CommandRequest&) -> Outcome {
      json list = json::array();
      for (const auto& attached : host_.attached_views()) {
        list.push_back({{"label", attached.webview_label}, {"windowLabel", attached.window_label}});
      }
      return list;
    };
    commands_["webview_position"] = [this](CommandRequest&) -> Outcome {
      WebKitWebView* view = host_.calling_view();
      if (!view) return json(nullptr);
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      int x = 0, y = 0;
      // The offset is taken from the view's top-left corner to its toplevel's, i.e. where the view
      // sits inside its window, not on the screen.
      gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &x, &y);
      double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
      return xy(x * scale, y * scale);
    };
    commands_["webview_size"] = [this](CommandRequest&) -> Outcome {
      WebKitWebView* view = host_.calling_view();
      if (!view) return json(nullptr);
      double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
      // The allocated size is in logical units and is multiplied by the view's own scale factor.
      return wh(gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale,
                gtk_widget_get_allocated_height(GTK_WIDGET(view)) * scale);
    };
    // Developer tools stay off in this program.
    commands_["internal_toggle_devtools"] = [](CommandRequest&) -> Outcome { return json(nullptr); };
  }
  std::string_view name() const override { return "webview"; }

 private:
  const BridgeHost& host_;
};

}  // namespace

// Returns the components in the order app, window, webview; the window and webview components keep
// a reference to `host` and ask it for the calling view on every command.
std::vector<std::unique_ptr<Component>> make_core_components(const AppContext& context, const BridgeHost& host) {
  std::vector<std::unique_ptr<Component>> components;
  components.push_back(std::make_unique<AppComponent>(context));
  components.push_back(std::make_unique<WindowComponent>(host));
  components.push_back(std::make_unique<WebviewComponent>(host));
  return components;
}

}  // namespace tarnel
