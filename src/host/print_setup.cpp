#include "host/print_setup.h"

#include <gtk/gtk.h>

#include <string>

namespace tarnel {

void add_print_style(WebKitUserContentManager* content) {
  // Frames are zoomed with the document that holds them: zooming their own
  // roots too would shrink them twice.
  const std::string css = "@media print { :root { zoom: " + std::to_string(kTrueSizePrintZoom) + "; } }";
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void run_print_dialog(WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  g_object_unref(operation);
}

}  // namespace tarnel
