#pragma once
// A small notice over the bottom of a web view, for what the window tells
// the user itself (a download that ended). It goes by itself after a while
// or with its close button.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnel {

// Puts the (hidden) notice of `view` into `overlay`, which holds the view.
void add_page_notice(GtkOverlay* overlay, WebKitWebView* view);

// Shows `text` in the notice of `view`, replacing what it showed; nothing
// when the view has no notice.
void show_page_notice(WebKitWebView* view, const std::string& text);

// The notice's widget and text, for tests: null when the view has none.
GtkRevealer* page_notice_of(WebKitWebView* view);
std::string page_notice_text(WebKitWebView* view);

}  // namespace tarnel
