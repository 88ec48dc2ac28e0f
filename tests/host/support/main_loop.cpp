/*
 * Test helpers that turn the GLib default main context by hand instead of running a loop.
 * pump_until iterates without blocking until a predicate holds or a deadline passes. run_js starts
 * an async page call whose callback fills a stack State, then pumps until that callback has set
 * done.
 */
#include "host/support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnel::testing_support {

void pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // A non-blocking iteration lets the deadline be checked; the 2 ms sleep when nothing was
    // dispatched avoids spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void pump_for(int ms) {
  // The predicate never holds, so this always runs the full time.
  pump_until([] { return false; }, ms);
}

nlohmann::json run_js(WebKitWebView* view, const std::string& body, int timeout_ms) {
  struct State {
    bool done = false;
    std::string text;
    std::string error;
  } state;
  // Length -1 means the body is NUL-terminated; then come no arguments, the default world, no
  // source URI and no cancellable.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          s->error = error->message;
          g_error_free(error);
        } else {
          // The returned string is owned by the caller, hence g_free.
          char* text = jsc_value_to_string(value);
          s->text = text;
          g_free(text);
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  pump_until([&] { return state.done; }, timeout_ms);
  EXPECT_TRUE(state.done) << body;
  EXPECT_EQ(state.error, "") << body;
  // Text "42" becomes the number 42, text "hello" becomes the JSON string "hello", and the empty
  // text of a failed or timed-out call becomes "".
  return nlohmann::json::accept(state.text) ? nlohmann::json::parse(state.text) : nlohmann::json(state.text);
}

}  // namespace tarnel::testing_support
