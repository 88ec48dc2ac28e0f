#include "host/print_setup.h"

#include <gtk/gtk.h>

namespace tarnel {
namespace {

// Returning FALSE leaves the dialog to the web view's own handler.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  apply_print_setup(operation);
  return FALSE;
}

}  // namespace

void apply_print_setup(WebKitPrintOperation* operation) {
  GtkPrintSettings* current = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings = current ? gtk_print_settings_copy(current) : gtk_print_settings_new();
  gtk_print_settings_set_scale(settings, kTrueSizePrintScale);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
}

void run_print_dialog(WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  apply_print_setup(operation);
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  g_object_unref(operation);
}

void connect_print_setup(WebKitWebView* view) { g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr); }

}  // namespace tarnel
