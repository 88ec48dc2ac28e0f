#pragma once
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_config.h"

namespace tarnel {

class Application;

// The main window with its web view. Creating it at the event loop's first
// event; a failure is fatal ("Failed to setup app: …").
class MainWindow {
 public:
  static std::unique_ptr<MainWindow> create(Application& app, const WindowConfig& config);
  ~MainWindow();

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const std::string& label() const { return label_; }

 private:
  MainWindow(Application& app, std::string label) : app_(app), label_(std::move(label)) {}

  Application& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace tarnel
