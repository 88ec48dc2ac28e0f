/*
 * Keeps one PageNotice per web view as object data, deleted with the view, and builds its bar on
 * the first notice while the view still sits in its overlay. Showing a notice sets the text,
 * slides the bar up at the bottom centre and restarts a ten-second timer that hides it again. The
 * close button hides it at once and cancels the timer. The revealer and label hold references of
 * their own, released with the notice.
 */
#include "host/page_notice.h"

#include "host/overlay_bar.h"
#include "shell/page_prompts.h"

namespace tarnel {
namespace {

constexpr const char* kNoticeKey = "tarnel-page-notice";
constexpr guint kShownForSeconds = 10;

struct PageNotice {
  GtkRevealer* revealer = nullptr;  // made when first shown
  GtkLabel* label = nullptr;
  // The id of the hiding timeout, 0 when none is pending.
  guint hide_timer = 0;
  WebKitWebView* view = nullptr;
  GtkOverlay* overlay = nullptr;  // cleared when the window goes

  bool make();

  void hide() {
    // Cancelled so the timer doesn't fire after a manual close.
    if (hide_timer) g_source_remove(hide_timer);
    hide_timer = 0;
    gtk_revealer_set_reveal_child(revealer, FALSE);
  }
  ~PageNotice() {
    // The timeout's callback never reaches a freed notice.
    if (hide_timer) g_source_remove(hide_timer);
    if (overlay) g_object_remove_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&overlay));
    if (!revealer) return;
    g_object_unref(revealer);
    g_object_unref(label);
  }
};

PageNotice* notice_of(WebKitWebView* view) {
  return static_cast<PageNotice*>(g_object_get_data(G_OBJECT(view), kNoticeKey));
}

bool PageNotice::make() {
  if (revealer) return true;
  // Not once the view has left its window.
  if (!overlay || gtk_widget_get_parent(GTK_WIDGET(view)) != GTK_WIDGET(overlay)) return false;
  const OverlayBar floating = new_overlay_bar(GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP, GTK_ALIGN_CENTER, GTK_ALIGN_END, 12);
  GtkWidget* revealer = floating.revealer;
  GtkWidget* box = floating.box;
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Long text wraps at about sixty characters.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(close, kCloseNotice);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  place_overlay_bar(overlay, floating);

  // References of the notice's own, released in its destructor.
  this->revealer = GTK_REVEALER(g_object_ref(revealer));
  this->label = GTK_LABEL(g_object_ref(label));
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](PageNotice* n) { n->hide(); }), this);
  return true;
}

}  // namespace

void add_page_notice(GtkOverlay* overlay, WebKitWebView* view) {
  auto* notice = new PageNotice;
  notice->view = view;
  notice->overlay = overlay;
  g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&notice->overlay));
  // Kept by the view, which may outlive its window (a download holds it).
  g_object_set_data_full(G_OBJECT(view), kNoticeKey, notice, [](gpointer data) { delete static_cast<PageNotice*>(data); });
}

void show_page_notice(WebKitWebView* view, const std::string& text) {
  PageNotice* notice = notice_of(view);
  if (!notice || !notice->make()) return;
  gtk_label_set_text(notice->label, text.c_str());
  gtk_revealer_set_reveal_child(notice->revealer, TRUE);
  // Each notice restarts the full ten seconds: a second one at 7 s stays until 17 s.
  if (notice->hide_timer) g_source_remove(notice->hide_timer);
  notice->hide_timer = g_timeout_add_seconds(
      kShownForSeconds,
      +[](gpointer data) -> gboolean {
        auto* n = static_cast<PageNotice*>(data);
        // Cleared before the source is removed, so hide() and the destructor won't remove it
        // again.
        n->hide_timer = 0;
        gtk_revealer_set_reveal_child(n->revealer, FALSE);
        return G_SOURCE_REMOVE;
      },
      notice);
}

GtkRevealer* page_notice_of(WebKitWebView* view) {
  PageNotice* notice = notice_of(view);
  // Null until the first notice has been shown.
  return notice ? notice->revealer : nullptr;
}

std::string page_notice_text(WebKitWebView* view) {
  PageNotice* notice = notice_of(view);
  // Empty when the view has no notice or none has been shown.
  return notice && notice->label ? gtk_label_get_text(notice->label) : "";
}

}  // namespace tarnel
