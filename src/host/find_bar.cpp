/*
 * Keeps one FindBar per web view as object data, and builds its widgets only on first opening,
 * while the view still sits in its overlay. Each change to the entry runs a search and a separate
 * match count through the view's find controller, and the count's signal fills the label. Enter,
 * Shift+Enter, the entry's match signals and the arrow buttons step through matches. Escape or the
 * close button ends the search and gives focus back to the view.
 */
#include "host/find_bar.h"

#include "host/overlay_bar.h"
#include "shell/page_prompts.h"

namespace tarnel {
namespace {

constexpr const char* kFindBarKey = "tarnel-find-bar";
// Matching ignores case and wraps from the last match to the first.
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

struct FindBar {
  // A non-null `parts.bar` is what made() checks.
  FindBarParts parts{};  // made on first opening: most windows never search
  WebKitWebView* view = nullptr;
  // A weak pointer, so GObject sets it to null when the overlay is finalized.
  GtkOverlay* overlay = nullptr;  // cleared when the window goes

  bool made() const { return parts.bar != nullptr; }
  bool make();

  WebKitFindController* controller() const { return webkit_web_view_get_find_controller(view); }
  std::string text() const { return gtk_entry_get_text(parts.entry); }

  void search() {
    const std::string search = text();
    // Empty text ends the search and clears the count, since no count is requested for it.
    if (search.empty()) {
      webkit_find_controller_search_finish(controller());
      gtk_label_set_text(parts.matches, "");
      return;
    }
    webkit_find_controller_search(controller(), search.c_str(), kFindOptions, kFindMaxMatches);
    // Counted apart: a search's own report counts only from the match on.
    webkit_find_controller_count_matches(controller(), search.c_str(), kFindOptions, kFindMaxMatches);
  }
  void next() {
    // With empty text the step does nothing; otherwise the controller moves from the last search.
    if (!text().empty()) webkit_find_controller_search_next(controller());
  }
  void previous() {
    if (!text().empty()) webkit_find_controller_search_previous(controller());
  }
  void open() {
    gtk_revealer_set_reveal_child(parts.bar, TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(parts.entry));
    // The old text is all selected, so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(parts.entry), 0, -1);
    search();  // the highlights again, after a close
  }
  void close() {
    // The highlights go, but the count label keeps its text until the next search.
    webkit_find_controller_search_finish(controller());
    gtk_revealer_set_reveal_child(parts.bar, FALSE);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  ~FindBar() {
    // Removed only while the overlay lives; once it is finalized the pointer is already null.
    if (overlay) g_object_remove_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&overlay));
    if (!made()) return;
    // These release the references taken in make().
    g_object_unref(parts.bar);
    g_object_unref(parts.entry);
    g_object_unref(parts.matches);
  }
};

FindBar* bar_of(WebKitWebView* view) { return static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), kFindBarKey)); }

GtkButton* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_focus_on_click(button, FALSE);  // the keyboard stays in the entry
  return GTK_BUTTON(button);
}

// Shift+Enter goes back; Enter alone is the entry's "activate".
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, FindBar* bar) {
  // Each of the three Enter keys counts.
  const bool enter =
      event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
  // TRUE keeps Shift+Enter from also reaching "activate", which would step forward.
  if (enter && (event->state & GDK_SHIFT_MASK)) {
    bar->previous();
    return TRUE;
  }
  return FALSE;
}

bool FindBar::make() {
  // Repeated calls reuse the widgets built the first time.
  if (made()) return true;
  // Not once the view has left its window.
  if (!overlay || gtk_widget_get_parent(GTK_WIDGET(view)) != GTK_WIDGET(overlay)) return false;
  FindBar* bar = this;
  // Slides down at the top, toward the end edge, with four pixels between parts.
  const OverlayBar floating = new_overlay_bar(GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN, GTK_ALIGN_END, GTK_ALIGN_START, 4);
  GtkWidget* revealer = floating.revealer;
  GtkWidget* box = floating.box;
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), kFindPlaceholder);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
  GtkWidget* matches = gtk_label_new(nullptr);
  gtk_label_set_width_chars(GTK_LABEL(matches), 10);
  GtkButton* previous = icon_button("go-up-symbolic", kFindPrevious);
  GtkButton* next = icon_button("go-down-symbolic", kFindNext);
  GtkButton* close = icon_button("window-close-symbolic", kFindClose);
  gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), matches, FALSE, FALSE, 0);
  for (GtkButton* button : {previous, next, close}) gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(button), FALSE, FALSE, 0);
  place_overlay_bar(overlay, floating);

  // The revealer, entry and label get references of the bar's own, released in ~FindBar.
  bar->parts = {GTK_REVEALER(g_object_ref(revealer)), GTK_ENTRY(g_object_ref(entry)),
                GTK_LABEL(g_object_ref(matches)), previous, next, close};

  // Swapped connections pass the bar as the only argument to these captureless lambdas.
  g_signal_connect_swapped(entry, "search-changed", G_CALLBACK(+[](FindBar* b) { b->search(); }), bar);
  g_signal_connect_swapped(entry, "activate", G_CALLBACK(+[](FindBar* b) { b->next(); }), bar);
  g_signal_connect_swapped(entry, "next-match", G_CALLBACK(+[](FindBar* b) { b->next(); }), bar);
  g_signal_connect_swapped(entry, "previous-match", G_CALLBACK(+[](FindBar* b) { b->previous(); }), bar);
  g_signal_connect_swapped(entry, "stop-search", G_CALLBACK(+[](FindBar* b) { b->close(); }), bar);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), bar);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* b) { b->next(); }), bar);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* b) { b->previous(); }), bar);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* b) { b->close(); }), bar);
  // Counts come back from the controller and are shown for whatever text the entry holds now.
  g_signal_connect(webkit_web_view_get_find_controller(view), "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint count, FindBar* b) {
                     gtk_label_set_text(b->parts.matches, find_matches_text(b->text(), count).c_str());
                   }),
                   bar);
  return true;
}

}  // namespace

void add_find_bar(GtkOverlay* overlay, WebKitWebView* view) {
  auto* bar = new FindBar;
  bar->view = view;
  bar->overlay = overlay;
  // Lets the destructor tell whether the overlay still exists.
  g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&bar->overlay));
  // Kept by the view, which may outlive its window.
  g_object_set_data_full(G_OBJECT(view), kFindBarKey, bar, [](gpointer data) { delete static_cast<FindBar*>(data); });
}

bool open_find_bar(WebKitWebView* view) {
  FindBar* bar = bar_of(view);
  // false when add_find_bar never ran for this view or the widgets can't be built.
  if (!bar || !bar->make()) return false;
  bar->open();
  return true;
}

const FindBarParts* find_bar_of(WebKitWebView* view) {
  FindBar* bar = bar_of(view);
  // Null until the bar first opens.
  return bar && bar->made() ? &bar->parts : nullptr;
}

}  // namespace tarnel
