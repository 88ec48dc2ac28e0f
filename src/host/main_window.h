#pragma once
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/drag_drop.h"

namespace tarnel {

class Application;
struct AutomationTarget;

// A window of the configuration with the web view that fills it. Made at the
// event loop's first event; a failure is fatal ("Failed to setup app: …").
class MainWindow {
 public:
  static std::unique_ptr<MainWindow> create(Application& app, const WindowConfig& config);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const std::string& label() const { return label_; }

  // Receives the shell's drag events (enter, over, drop, leave) of the web
  // view; without a listener they go nowhere.
  void set_drag_drop_listener(DragDropListener listener) { drag_drop_listener_ = std::move(listener); }

 private:
  enum class Kind { Configured, AutomationSession };
  MainWindow(Application& app, const WindowConfig& config, Kind kind);

  // A window for a WebDriver session, made like the configured one; it
  // closes when the session closes its view.
  static WebKitWebView* open_automation_session(const AutomationTarget& target);
  // The context of the window's web view and of every automation session's.
  WebKitWebContext* make_web_context();

  void make_window();
  void make_web_view();
  void on_destroyed();

  Application& app_;
  const WindowConfig& config_;
  Kind kind_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // a reference of its own
  DragDropListener drag_drop_listener_;
};

}  // namespace tarnel
