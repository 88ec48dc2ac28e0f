#pragma once
// The window's own prompts speak Persian, so they read right to left
// whatever the desktop's language is.
#include <gtk/gtk.h>

namespace tarnel {

// Lays out `widget` and everything inside it right to left.
void lay_out_right_to_left(GtkWidget* widget);

}  // namespace tarnel
