// The page scheme on a real WebKit web view, over the fixture table
// (tests/shell/fixtures/assets) and over an empty one: what the page itself
// sees of the answers.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/asset_scheme.h"
#include "host/support/main_loop.h"

namespace tarnel::test {
EmbeddedAssets fixture_assets();
}

namespace tarnel {
namespace {

using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::run_js;

using nlohmann::json;

// Reads the fixture file behind an asset key as raw bytes. substr(1) drops the key's leading
// slash, so "/brand/logo.svg" becomes tests/shell/fixtures/assets/brand/logo.svg under
// TARNEL_SOURCE_DIR.
std::string fixture_file(const std::string& key) {
  std::ifstream in(std::filesystem::path(TARNEL_SOURCE_DIR) / "tests/shell/fixtures/assets" / key.substr(1),
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A web view on a context of its own, with the page scheme registered.
class PageScheme : public ::testing::Test {
 protected:
  // All tests here need GTK initialised against a display, and gtk_init_check reports false
  // without one.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  // Each test gets a fresh ephemeral context, which keeps no website data on disk. The scheme is
  // registered on it, the view is shown in an offscreen window, and the main loop is pumped until
  // load-changed reports WEBKIT_LOAD_FINISHED.
  void open(const EmbeddedAssets& assets, const char* url) {
    context_ = webkit_web_context_new_ephemeral();
    register_page_scheme(context_, assets);
    register_page_scheme(context_, assets);  // a second registration changes nothing
    // g_object_ref_sink takes the floating reference, so the fixture owns a reference to the view
    // apart from the window's; TearDown releases it.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_)));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    bool loaded = false;
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    // The handler writes to a local flag, so it is disconnected before open returns.
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                 }),
                                 &loaded);
    webkit_web_view_load_uri(view_, url);
    pump_until([&] { return loaded; });
    g_signal_handler_disconnect(view_, id);
    ASSERT_TRUE(loaded);
  }

  // The window goes first, dropping its hold on the view, then the fixture's view and context
  // references.
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (view_) g_object_unref(view_);
    if (context_) g_object_unref(context_);
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

// Fetches each path from the page, all at once; status, headers and text.
constexpr const char* kFetchAll = R"(
  const answers = await Promise.all(paths.map(async (p) => {
    const res = await fetch(p);
    return { status: res.status, headers: [...res.headers.entries()], text: await res.text() };
  }));
  return JSON.stringify(answers);
)";

json fetch_all(WebKitWebView* view, const json& paths) {
  // The paths are dumped as a JSON array literal ahead of kFetchAll to define its `paths`. run_js
  // yields the parsed answers array.
  return run_js(view, "const paths = " + paths.dump() + ";\n" + kFetchAll);
}

TEST_F(PageScheme, PageSeesFilesWithTheirTwoHeadersUnderManyRequestsAtOnce) {
  open(test::fixture_assets(), "tarnel://localhost/pos/");
  EXPECT_EQ(run_js(view_, "return JSON.stringify(document.body.textContent.trim())"), "point of sale");

  struct Expect {
    const char* path;
    const char* key;
    const char* type;
  };
  // Query strings play no part in the lookup. "/missing.js" falls back to index.html, and "/404"
  // is served from 404.html; both answer 200.
  const Expect kFiles[] = {
      {"/", "/index.html", "text/html"},
      {"/pos/index.txt?_rsc=1", "/pos/index.txt", "text/plain"},
      {"/_next/static/chunks/c.js", "/_next/static/chunks/c.js", "text/javascript"},
      {"/brand-fonts/brand-fonts.css?v=1", "/brand-fonts/brand-fonts.css", "text/css"},
      {"/brand/logo.svg", "/brand/logo.svg", "image/svg+xml"},
      {"/missing.js", "/index.html", "text/html"},
      {"/404", "/404.html", "text/html"},
  };
  // Each file many times over, so several workers answer at once.
  json paths = json::array();
  // Twenty rounds of seven files make 140 concurrent fetches. Answer i is checked against kFiles[i
  // % 7], so answer 12 is checked against "/missing.js".
  for (int round = 0; round < 20; ++round) {
    for (const Expect& e : kFiles) paths.push_back(e.path);
  }
  json answers = fetch_all(view_, paths);
  ASSERT_EQ(answers.size(), paths.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Expect& e = kFiles[i % std::size(kFiles)];
    SCOPED_TRACE(e.path);
    EXPECT_EQ(answers[i]["status"], 200);
    // Exactly two headers are expected, allow-origin first and then the content type of the file.
    EXPECT_EQ(answers[i]["headers"],
              json::parse(std::string(R"([["access-control-allow-origin","tarnel://localhost"],["content-type",")") +
                          e.type + "\"]]"));
    EXPECT_EQ(answers[i]["text"], fixture_file(e.key));
  }
}

TEST_F(PageScheme, NothingFoundIsA500WithTheLookupText) {
  const EmbeddedAssets empty;
  open(empty, "tarnel://localhost/pos/");
  EXPECT_EQ(run_js(view_, "return JSON.stringify(document.body.textContent.trim())"), "asset not found: pos");

  json answers = fetch_all(view_, json::array({"/index.html?x=1"}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["status"], 500);
  EXPECT_EQ(answers[0]["headers"],
            json::parse(R"([["access-control-allow-origin","tarnel://localhost"],["content-type","text/plain"]])"));
  EXPECT_EQ(answers[0]["text"], "asset not found: index.html");
}

}  // namespace
}  // namespace tarnel
