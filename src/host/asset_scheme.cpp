#include "host/asset_scheme.h"

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/asset_serving.h"
#include "shell/embedded_assets.h"
#include "shell/origins.h"

namespace tarnel {
namespace {

constexpr const char kRegisteredKey[] = "tarnel-page-scheme";

// Time after the last answer of a burst (a page load asks for its files at
// once) before the memory freed by serving goes back to the system: by then
// the web view has read the answers and let them go.
constexpr guint kGiveBackAfterMs = 200;

// Lives as long as the process: the context it serves does too, and a worker
// may still be answering when a window goes away.
struct SchemeState {
  EmbeddedAssets assets;
  GThreadPool* pool = nullptr;
  GMainContext* main_context = nullptr;
  // Main thread only.
  unsigned answers_pending = 0;
  GSource* give_back = nullptr;
};

// The decode buffers kept for the next answer go once serving is quiet. The
// workers decode in allocator arenas of their own, one per worker; freed,
// those pages stay with the process until trimmed.
gboolean give_back_freed_memory(gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  g_source_unref(state->give_back);
  state->give_back = nullptr;
  answer_buffers::free_kept();
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void answer_started(SchemeState* state) {
  ++state->answers_pending;
  if (state->give_back) {
    g_source_destroy(state->give_back);
    g_source_unref(state->give_back);
    state->give_back = nullptr;
  }
}

void answer_finished(SchemeState* state) {
  if (--state->answers_pending > 0 || state->give_back) return;
  state->give_back = g_timeout_source_new(kGiveBackAfterMs);
  g_source_set_callback(state->give_back, give_back_freed_memory, state, nullptr);
  g_source_attach(state->give_back, state->main_context);
}

struct Job {
  SchemeState* state;
  WebKitURISchemeRequest* request;  // one reference, released after the answer
  std::string address;
  EmbeddedResponse response;
};

// Main thread: hands the finished answer to the web view.
gboolean deliver(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  auto* body = new ByteBuffer(std::move(job->response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<ByteBuffer*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(job->response.status), nullptr);

  // The page sees only what is in the headers; the content type is given to
  // the loader as well so it does not guess.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(job->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(job->request);
  answer_finished(job->state);
  return G_SOURCE_REMOVE;
}

// Worker thread: lookup and decompression into the job's own buffer.
void work(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  job->response = serve_embedded_request(job->state->assets, job->address);
  g_main_context_invoke_full(job->state->main_context, G_PRIORITY_DEFAULT, deliver, job, nullptr);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  answer_started(state);
  auto* job = new Job{state, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                      webkit_uri_scheme_request_get_uri(request), {}};
  GError* error = nullptr;
  if (!g_thread_pool_push(state->pool, job, &error)) {
    // No worker could be started: answer on this thread instead.
    g_clear_error(&error);
    job->response = serve_embedded_request(state->assets, job->address);
    deliver(job);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const EmbeddedAssets& assets) {
  if (g_object_get_data(G_OBJECT(context), kRegisteredKey)) return;
  auto* state = new SchemeState{assets, nullptr, g_main_context_ref_thread_default()};
  state->pool = g_thread_pool_new(work, nullptr, static_cast<gint>(MAX(2u, g_get_num_processors())), FALSE, nullptr);
  g_object_set_data(G_OBJECT(context), kRegisteredKey, state);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_request, state, nullptr);
}

}  // namespace tarnel
