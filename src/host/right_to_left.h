#pragma once
// The window's own prompts speak Persian, so they read right to left
// whatever the desktop's language is.
#include <gtk/gtk.h>

namespace tarnel {

// Lays out `widget` and everything inside it right to left.
void lay_out_right_to_left(GtkWidget* widget);

// Makes right to left the direction of every widget made from now on that
// sets none: the program's windows and the dialogs that GTK and the web view
// make for it (save dialog and its questions, print dialog, drop-down lists).
void make_right_to_left_the_default();

}  // namespace tarnel
