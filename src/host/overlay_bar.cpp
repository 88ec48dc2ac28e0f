#include "host/overlay_bar.h"

#include "host/right_to_left.h"

namespace tarnel {

OverlayBar new_overlay_bar(GtkRevealerTransitionType slide, GtkAlign halign, GtkAlign valign, int spacing) {
  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), slide);
  gtk_widget_set_halign(revealer, halign);
  gtk_widget_set_valign(revealer, valign);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "app-notification");
  gtk_container_add(GTK_CONTAINER(revealer), box);
  return {revealer, box};
}

void place_overlay_bar(GtkOverlay* overlay, const OverlayBar& bar) {
  lay_out_right_to_left(bar.revealer);
  gtk_widget_show_all(bar.revealer);
  gtk_overlay_add_overlay(overlay, bar.revealer);
  // Once the bar has slid away the whole overlay is drawn anew: the web view
  // leaves what the sliding bar uncovered in the window's background colour
  // until the page itself repaints there.
  g_signal_connect(bar.revealer, "notify::child-revealed",
                   G_CALLBACK(+[](GtkRevealer* revealer, GParamSpec*, GtkWidget* overlay) {
                     if (!gtk_revealer_get_child_revealed(revealer)) gtk_widget_queue_draw(overlay);
                   }),
                   overlay);
}

}  // namespace tarnel
