#include "host/right_to_left.h"

namespace tarnel {

void lay_out_right_to_left(GtkWidget* widget) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
  // Internal children too (a dialog's content and button areas).
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget),
                         [](GtkWidget* child, gpointer) { lay_out_right_to_left(child); }, nullptr);
  }
}

void make_right_to_left_the_default() { gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL); }

}  // namespace tarnel
