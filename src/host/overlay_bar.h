#pragma once
// A bar that slides in over the page: a revealer at one edge of the window's
// overlay, holding a horizontal box drawn as an app notification.
#include <gtk/gtk.h>

namespace tarnel {

struct OverlayBar {
  GtkWidget* revealer;
  GtkWidget* box;  // inside the revealer; the caller packs the bar's parts
};

OverlayBar new_overlay_bar(GtkRevealerTransitionType slide, GtkAlign halign, GtkAlign valign, int spacing);

// Once its parts are packed: lays the bar out right to left, shows it and
// puts it over the page (hidden until its revealer reveals it). A bar that
// slides away leaves the page as it was.
void place_overlay_bar(GtkOverlay* overlay, const OverlayBar& bar);

}  // namespace tarnel
