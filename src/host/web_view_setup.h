#pragma once
// The shell's web views on WebKitGTK: the context they share, each view with
// the shell's settings and page-request handling, and the runtime check made
// before the first view.
#include <string>

#include <webkit2/webkit2.h>

#include "shell/app_config.h"

namespace tarnel {

// The context every web view of the process shares: the pages' data live in
// the data folder (local storage, indexed database, cookies, caches). The
// automation switch is read here; with it on, automation is allowed and
// `automation-started` is the caller's to answer. The user chooses where
// each download of its views is saved.
WebKitWebContext* create_web_context(const AppConfig& config, const WindowConfig& window, bool allow_automation);

// The data folder the context uses, or empty for the web view's default.
std::string web_context_data_folder(const AppConfig& config, const WindowConfig& window);

// A new web view on `context`, with a user content manager of its own, the
// shell's settings, new windows refused, permission requests put to the
// user, the zoom gestures dropped and the browser keys the shell keeps (Ctrl+F
// opens the find bar that main windows add). Floating reference, like any
// new widget.
WebKitWebView* create_web_view(WebKitWebContext* context, const WindowConfig& window, bool controlled_by_automation);

// Whether the web view's helper programs are installed where the library
// starts them from. Without them the library aborts the process on its first
// load, so the shell checks first.
bool web_view_runtime_present();
// The same check in a given folder.
bool web_view_runtime_present_in(const std::string& helper_folder);

// The error dialog of a missing runtime, not yet shown.
GtkWidget* make_runtime_missing_dialog();
// Shows it, modal, and returns once it is closed.
void show_runtime_missing_dialog();

}  // namespace tarnel
