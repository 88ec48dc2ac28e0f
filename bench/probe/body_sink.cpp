// A GTK module for the bridge benchmark's baseline: loaded into the program
// through GTK_MODULES=<path of this module>, it registers the scheme
// "tarnel-sink" on the web context of the first web view that loads a page.
// A POST to tarnel-sink://sink/ is read to its last byte on the main loop, as
// the bridge reads a request, and answered with "null" and the answer
// headers a page needs to read it. The program itself is unchanged.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

void answer_after_reading(WebKitURISchemeRequest* request, gpointer) {
  std::vector<guint8> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    guint8 chunk[64 * 1024];
    while (true) {
      gsize read = 0;
      if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) break;
      body.insert(body.end(), chunk, chunk + read);
      if (read < sizeof chunk) break;
    }
    g_object_unref(stream);
  }
  static const char kNull[] = "null";
  GInputStream* answer = g_memory_input_stream_new_from_data(kNull, sizeof kNull - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(answer, sizeof kNull - 1);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "X-Body-Length", std::to_string(body.size()).c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "X-Body-Length");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(answer);
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  static WebKitWebContext* registered = nullptr;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (registered == context) return TRUE;
  registered = context;
  webkit_web_context_register_uri_scheme(context, "tarnel-sink", answer_after_reading, nullptr, nullptr);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // The web view's helper processes are not to load the module as well.
  g_unsetenv("GTK_MODULES");
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, on_load_changed, nullptr, nullptr);
}
