#pragma once
// A small notice over the bottom of a web view, for what the window tells
// the user itself (a download that ended). It goes by itself after a while
// or with its close button.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnel {

// Gives `view` a notice in `overlay`, which holds the view. Its widgets are
// made when it is first shown, not with the window.
void add_page_notice(GtkOverlay* overlay, WebKitWebView* view);

// Shows `text` in the notice of `view`, replacing what it showed; nothing
// when the view has no notice.
void show_page_notice(WebKitWebView* view, const std::string& text);

// The notice's widget and text, for tests: null when the view has none, or
// none shown yet.
GtkRevealer* page_notice_of(WebKitWebView* view);
std::string page_notice_text(WebKitWebView* view);

}  // namespace tarnel
