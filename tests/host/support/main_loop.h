#pragma once
// Driving the GLib main loop and a web view's scripts from a test.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace tarnel::testing_support {

// Runs the main loop until `done` holds or `timeout_ms` pass.
void pump_until(const std::function<bool()>& done, int timeout_ms = 10000);
// Runs the main loop for `ms` milliseconds.
void pump_for(int ms);

// Runs `body` as the body of an async function in the page and gives its
// result: the JSON it returns as text, or the plain text when it is not JSON.
// A script error fails the current test.
nlohmann::json run_js(WebKitWebView* view, const std::string& body, int timeout_ms = 15000);

}  // namespace tarnel::testing_support
