#pragma once
// Find in page: a bar over the top of a web view that searches the page with
// the web view's find controller, highlighting every match; Enter and the
// arrow buttons go to the next and previous match, Escape closes it.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnel {

// Gives `view` a find bar in `overlay`, which holds the view. Its widgets are
// made when it first opens, not with the window.
void add_find_bar(GtkOverlay* overlay, WebKitWebView* view);

// Opens the find bar of `view` with its text selected and the keyboard in
// it; false when the view has none.
bool open_find_bar(WebKitWebView* view);

// The bar's parts, for tests: null when the view has none, or not yet.
struct FindBarParts {
  GtkRevealer* bar;
  GtkEntry* entry;
  GtkLabel* matches;
  GtkButton* previous;
  GtkButton* next;
  GtkButton* close;
};
const FindBarParts* find_bar_of(WebKitWebView* view);

}  // namespace tarnel
