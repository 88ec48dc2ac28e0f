#include "host/print_setup.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cstdio>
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

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs the dialog over `operation`'s own settings; true when it chose to print.
bool choose(WebKitWebView* view, WebKitPrintOperation* operation) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  // What WebKitGTK's own dialog offers.
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                                     GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                                     GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                     GTK_PRINT_CAPABILITY_SCALE));
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
  }
  if (GtkPageSetup* page = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(unix_dialog, page);
  }
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  const bool print = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (print) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    }
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
  }
  gtk_widget_destroy(dialog);
  return print;
}

void dialog_then_print(WebKitWebView* view, WebKitPrintOperation* operation) {
  if (choose(view, operation)) print_prepared(view, operation);
}

}  // namespace

void print_prepared(WebKitWebView* view, WebKitPrintOperation* operation) {
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
  const char* uri = settings ? gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI) : nullptr;
  if (uri && !gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT)) {
    // GTK's print-to-file writes PDF unless told otherwise.
    const std::string file(uri);
    const char* format = ends_with(file, ".ps") ? "ps" : ends_with(file, ".svg") ? "svg" : "pdf";
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, format);
    webkit_print_operation_set_print_settings(operation, settings);
  }
  GtkPageSetup* page = webkit_print_operation_get_page_setup(operation);
  if (!page) {
    webkit_print_operation_print(operation);
    return;
  }
  // A printed CSS millimetre is a millimetre (kTrueSizePrintZoom): 96/25.4 CSS pixels.
  constexpr double kCssPxPerMm = 96 / 25.4;
  const double width = (gtk_page_setup_get_paper_width(page, GTK_UNIT_MM) - gtk_page_setup_get_left_margin(page, GTK_UNIT_MM) -
                        gtk_page_setup_get_right_margin(page, GTK_UNIT_MM)) * kCssPxPerMm;
  const double height = (gtk_page_setup_get_paper_height(page, GTK_UNIT_MM) - gtk_page_setup_get_top_margin(page, GTK_UNIT_MM) -
                         gtk_page_setup_get_bottom_margin(page, GTK_UNIT_MM)) * kCssPxPerMm;
  char script[256];
  std::snprintf(script, sizeof script,
                "window.dispatchEvent(new CustomEvent('tarnel-print-sheet', { detail: { width: %.3f, height: %.3f } }));",
                width, height);
  // The print starts once the page has handled the sheet, so that it is laid
  // out for print with the sheet known. A page's window.print waits for this
  // signal's handler and runs no script before it returns: the print cannot
  // start in the handler.
  // Once the print has ended, "tarnel-print-done" lets the page draw itself
  // for the screen again.
  g_signal_connect_data(
      operation, "finished",
      G_CALLBACK(+[](WebKitPrintOperation*, gpointer view) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.dispatchEvent(new Event('tarnel-print-done'));", -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
      }),
      g_object_ref(view), +[](gpointer view, GClosure*) { g_object_unref(view); }, G_CONNECT_DEFAULT);
  g_object_ref(operation);
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        auto* operation = static_cast<WebKitPrintOperation*>(data);
        webkit_print_operation_print(operation);
        g_object_unref(operation);
      },
      operation);
}

gboolean on_print_request(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  dialog_then_print(view, operation);
  return TRUE;
}

void run_print_dialog(WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  dialog_then_print(view, operation);
  g_object_unref(operation);
}

}  // namespace tarnel
