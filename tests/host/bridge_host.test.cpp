// The bridge on a real WebKit web view, without the rest of the program: a
// page of the private origin calls through CommandBridge, and fake commands
// record what reached them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "devices/device_commands.h"
#include "devices/support/loopback.h"
#include "devices/support/pty_scale.h"
#include "host/bridge_host.h"
#include "host/core_components.h"
#include "shell/permission_catalogue.h"
#include "host/support/main_loop.h"

namespace tarnel {
namespace {

using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::run_js;

using nlohmann::json;

constexpr const char* kSettle =
    "const settle = (p) => p.then((v) => ({ ok: v === undefined ? 'undefined' : v }), (e) => ({ err: e }));\n";

class BridgeOnWebKit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  void SetUp() override {
    ResolvedAccessTables tables;
    tables.allowed_commands = build_allowed_commands();
    authority_ = build_command_authority(build_permission_catalogue(), std::move(tables));
    BridgeRouting routing;
    routing.invoke_key = "KEY-0123456789abcdef";
    routing.authority = &authority_;
    if (device_handler_) routing.handler = devices::dispatch_device_command;
    else routing.handler = [this](CommandRequest request) {
      seen_.push_back(request.command);
      if (!request.args.is_bytes()) seen_args_.push_back(request.args.json().dump());
      else seen_args_.push_back("bytes:" + std::to_string(request.args.bytes().size()));
      if (request.command == "list_printers") {
        return_invoke_result(request, InvokeAnswer::ok_value(json::array()));
        return true;
      }
      if (request.command == "print_raw") {
        return_invoke_result(request, InvokeAnswer::ok_value(nullptr));
        return true;
      }
      if (request.command == "read_bytes") {
        return_invoke_result(request, InvokeAnswer::ok_bytes({0, 27, 255}));
        return true;
      }
      if (request.command == "read_scale") {
        // Holds the loop, as a real scale read does.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return_invoke_result(request, InvokeAnswer::ok_value("12.5 kg"));
        return true;
      }
      return false;
    };
    routing.report = [this](std::string_view line) { report_.emplace_back(line); };
    host_ = std::make_unique<BridgeHost>(std::move(routing));
    app_context_ = build_app_context(EmbeddedAssets{});
    for (auto& component : make_core_components(app_context_, *host_)) host_->add_core_component(std::move(component));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "تارنل zez");
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    context_ = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager,
                                         nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    host_->attach(view_, "main", "main");
    gtk_widget_show_all(window_);
    load("<!doctype html><html><body>page</body></html>", "tarnel://localhost/index.html");
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    pump_for(50);
  }

  void load(const char* html, const char* base) {
    bool finished = false;
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_html(view_, html, base);
    pump_until([&] { return finished; });
    g_signal_handler_disconnect(view_, id);
    ASSERT_TRUE(finished);
  }

  json invoke(const std::string& call) { return run_js(view_, std::string(kSettle) + "return JSON.stringify(await settle(" + call + "));"); }

  CommandAuthority authority_;
  AppContext app_context_;
  std::unique_ptr<BridgeHost> host_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> seen_;
  std::vector<std::string> seen_args_;
  std::vector<std::string> report_;
  // The program's own device handler in place of the recording one.
  bool device_handler_ = false;
};

// Every call of the table settles the same way on both transports.
const std::vector<std::pair<std::string, json>> kCalls = {
    {"CommandBridge.invoke('list_printers')", {{"ok", json::array()}}},
    {"CommandBridge.invoke('print_raw', { kind: 'usb', address: 'P', data: new Uint8Array([27, 64]) })",
     {{"ok", nullptr}}},
    {"CommandBridge.invoke('print_raw', new Uint8Array([1, 2, 3]).buffer)", {{"ok", nullptr}}},
    {"CommandBridge.invoke('read_bytes').then((b) => [Object.prototype.toString.call(b), ...new Uint8Array(b)])",
     {{"ok", {"[object ArrayBuffer]", 0, 27, 255}}}},
    {"CommandBridge.invoke('list_printer')", {{"err", "Command list_printer not found"}}},
    {"CommandBridge.invoke('plugin:process|exit', { code: 0 })", {{"err", "Command plugin:process|exit not allowed by ACL"}}},
    {"CommandBridge.invoke('plugin:menu|new')", {{"err", "Command new not found"}}},
    {"CommandBridge.invoke('plugin:event|listen')", {{"err", "Command listen not found"}}},
};
const std::vector<std::string> kArgsSeen = {"{}", R"({"address":"P","data":[27,64],"kind":"usb"})", "bytes:3", "{}", "{}"};

TEST_F(BridgeOnWebKit, CallsSettleWithTheirValuesAndTexts) {
  for (const auto& [call, expected] : kCalls) EXPECT_EQ(invoke(call), expected) << call;
  EXPECT_EQ(seen_args_, kArgsSeen);
}

TEST_F(BridgeOnWebKit, AfterAFailedProtocolRequestTheDocumentUsesTheMessageChannel) {
  // A policy that forbids the page's requests to other origins makes the
  // protocol request fail as a request.
  run_js(view_,
         "const m = document.createElement('meta'); m.httpEquiv = 'Content-Security-Policy';"
         "m.content = \"connect-src 'self'\"; document.head.append(m); return 'ok';");
  EXPECT_EQ(run_js(view_, "return await fetch('ipc://localhost/x', { method: 'POST' }).then(() => 'answered', () => 'blocked');"),
            "blocked");
  for (const auto& [call, expected] : kCalls) EXPECT_EQ(invoke(call), expected) << call;
  EXPECT_EQ(seen_args_, kArgsSeen);
}

// A message longer than a part crosses in parts; each part boundary of the
// text below falls inside an emoji, and the call behind it is answered too.
TEST_F(BridgeOnWebKit, ALargeMessageOfTheShellsPageArrivesWhole) {
  run_js(view_,
         "const m = document.createElement('meta'); m.httpEquiv = 'Content-Security-Policy';"
         "m.content = \"connect-src 'self'\"; document.head.append(m); return 'ok';");
  EXPECT_EQ(run_js(view_, "return await fetch('ipc://localhost/x', { method: 'POST' }).then(() => 'answered', () => 'blocked');"),
            "blocked");
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "😀a";
  text += "ش";
  EXPECT_EQ(invoke("CommandBridge.invoke('print_raw', { text: '😀a'.repeat(300000) + 'ش' })"), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('print_raw', new Uint8Array(1 << 20).map((_, i) => i).buffer)"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('list_printers')"), json({{"ok", json::array()}}));
  EXPECT_EQ(seen_args_, (std::vector<std::string>{json({{"text", text}}).dump(), "bytes:1048576", "{}"}));
}

TEST_F(BridgeOnWebKit, ProtocolAnswersCarryTheirStatusAndText) {
  json got = run_js(view_, R"JS(
    const get = await fetch('ipc://localhost/list_printers');
    const noCallback = await fetch('ipc://localhost/list_printers', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'KEY-0123456789abcdef', 'Tarnel-Error': '1' } });
    const unknown = await fetch('ipc://localhost/list_printer', { method: 'POST', body: '',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'KEY-0123456789abcdef',
                 'Tarnel-Callback': '1', 'Tarnel-Error': '2' } });
    const version = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'KEY-0123456789abcdef',
                 'Tarnel-Callback': '3', 'Tarnel-Error': '4' } });
    return JSON.stringify({
      version: [version.status, version.headers.get('Tarnel-Invoke-Status'), await version.json()],
      get: [get.status, await get.text(), get.headers.get('Content-Type')],
      noCallback: [noCallback.status, await noCallback.text()],
      unknown: [unknown.status, unknown.headers.get('Tarnel-Invoke-Status'), await unknown.json()],
    });
  )JS");
  EXPECT_EQ(got["get"], json({405, "only POST and OPTIONS are allowed", "text/plain"}));
  EXPECT_EQ(got["noCallback"], json({500, "missing Tarnel-Callback header"}));
  EXPECT_EQ(got["unknown"], json({200, "error", "Command list_printer not found"}));
  EXPECT_EQ(got["version"], json({200, "ok", "1.0.0"}));
  // A malformed call made through the bridge rejects with the reason.
  EXPECT_EQ(invoke("CommandBridge.invoke('list_printers', {}, { headers: { 'Tarnel-Callback': 'x' } })"),
            json({{"err", "Tarnel-Callback header value is not a decimal number"}}));
  EXPECT_EQ(seen_, (std::vector<std::string>{"list_printer"}));
}

TEST_F(BridgeOnWebKit, AWrongKeyGetsNoAnswerOnEitherChannel) {
  run_js(view_, R"JS(
    window.outcome = 'pending';
    fetch('ipc://localhost/list_printers', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'WRONG-WRONG-WRONG-WR',
                 'Tarnel-Callback': '1', 'Tarnel-Error': '2' } })
      .then((r) => { window.outcome = 'answered ' + r.status; }, (e) => { window.outcome = 'failed ' + e; });
    window.ipc.postMessage(JSON.stringify({ cmd: 'list_printers', callback: 1, error: 2, payload: {},
      options: {}, invokeKey: 'WRONG-WRONG-WRONG-WR' }));
    return 'sent';
  )JS");
  pump_for(700);
  // Released at once, as a request lost on its way: no answer, no status.
  EXPECT_EQ(run_js(view_, "return window.outcome;"), "failed TypeError: Load failed");
  EXPECT_TRUE(seen_.empty());
  ASSERT_EQ(report_.size(), 2u);
  for (const auto& line : report_) {
    EXPECT_EQ(line.find("WRONG-WRONG"), std::string::npos);
    EXPECT_EQ(line.find("KEY-0123456789abcdef"), std::string::npos);
  }
}

// A call is known by its two ids: offered again, on either channel, it is
// not carried out again.
TEST_F(BridgeOnWebKit, ACallThatArrivesAgainIsNotCarriedOutAgain) {
  json got = run_js(view_, R"JS(
    const key = 'KEY-0123456789abcdef';
    const call = (cmd, callback, error) => fetch('ipc://localhost/' + cmd, { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': key,
                 'Tarnel-Callback': String(callback), 'Tarnel-Error': String(error) } }).then((r) => r.text());
    const post = (cmd, callback, error) => window.ipc.postMessage(JSON.stringify({ cmd, callback, error, payload: {},
      options: {}, invokeKey: key }));
    const first = await call('print_raw', 11, 12);
    const again = await call('print_raw', 11, 12);
    post('print_raw', 11, 12);
    post('list_printers', 21, 22);
    post('list_printers', 21, 22);
    // Other ids are another call.
    const other = await call('print_raw', 11, 13);
    return JSON.stringify([first, again, other]);
  )JS");
  EXPECT_EQ(got, json({"null", "null", "null"}));
  pump_until([&] { return seen_.size() >= 3; }, 3000);
  pump_for(300);
  std::sort(seen_.begin(), seen_.end());
  EXPECT_EQ(seen_, (std::vector<std::string>{"list_printers", "print_raw", "print_raw"}));
}

// One that does not carry the right key goes no further than the page's own
// process, unread and unreported to the page.
TEST_F(BridgeOnWebKit, AnUnreadableMessageIsReportedInThePageConsoleAndNotAnswered) {
  json got = run_js(view_, R"JS(
    const logged = [];
    console.error = (...args) => logged.push(args);
    // Reports come in the order of the messages: the first one, were it
    // reported, would come first.
    window.ipc.postMessage('not json, no key');
    window.ipc.postMessage('{"cmd": 1, "invokeKey":"KEY-0123456789abcdef"}');
    window.ipc.postMessage('not json "invokeKey":"KEY-0123456789abcdef"');
    // Bounds only the wait for the reports, however busy the machine.
    const deadline = Date.now() + 20000;
    while (logged.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return JSON.stringify(logged);
  )JS", 30000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], json::array({"`cmd` must be a string"}));
  EXPECT_THAT(got[1][0].get<std::string>(), ::testing::StartsWith("[json.exception.parse_error"));
  EXPECT_TRUE(seen_.empty());
}

// A call whose head is read but whose arguments are refused settles at once,
// with the same text on the message channel as over the protocol.
TEST_F(BridgeOnWebKit, ACallRefusedAfterItsHeadSettlesWithTheSameTextOnEitherChannel) {
  const char* calls = R"JS(
    const settled = (p) => Promise.race([p.then((v) => ({ ok: v }), (e) => ({ err: e })),
      new Promise((r) => setTimeout(() => r('unsettled'), 5000))]);
    return JSON.stringify([
      await settled(CommandBridge.invoke('print_raw', new Array(20000).fill({}))),
      await settled(CommandBridge.invoke('print_raw', { data: new Array(200000).fill(0).map(() => ({})) })),
      await settled(CommandBridge.invoke('list_printers')),
    ]);
  )JS";
  json protocol = run_js(view_, calls);
  run_js(view_,
         "const m = document.createElement('meta'); m.httpEquiv = 'Content-Security-Policy';"
         "m.content = \"connect-src 'self'\"; document.head.append(m); return 'ok';");
  json message = run_js(view_, calls);
  ASSERT_EQ(protocol.size(), 3u);
  EXPECT_THAT(protocol[0]["err"].get<std::string>(), ::testing::HasSubstr("values"));
  EXPECT_THAT(protocol[1]["err"].get<std::string>(), ::testing::HasSubstr("values"));
  EXPECT_EQ(protocol[2], json({{"ok", json::array()}}));
  EXPECT_EQ(message, protocol);
  EXPECT_EQ(seen_, (std::vector<std::string>{"list_printers", "list_printers"}));
}

TEST_F(BridgeOnWebKit, ApplicationCommandsAnswerInArrivalOrderWhileOneHoldsTheLoop) {
  json got = run_js(view_, R"JS(
    const order = [];
    const a = CommandBridge.invoke('read_scale', { port: 'p', baud: 1 }).then(() => order.push('read_scale'));
    const b = CommandBridge.invoke('list_printers').then(() => order.push('list_printers'));
    await Promise.all([a, b]);
    return JSON.stringify(order);
  )JS");
  EXPECT_EQ(got, json({"read_scale", "list_printers"}));
}

// A remote page's requests to the command scheme are stopped inside its own
// process, with or without the bridge's headers, so no body of it reaches
// the program; its bridge then posts messages, refused at once by the access
// list, whole when small and by their head alone when large.
TEST_F(BridgeOnWebKit, ARemotePagesRequestsAreStoppedInItsOwnProcessAndItsCallsRefused) {
  load("<!doctype html><html><body>remote</body></html>", "http://127.0.0.1:9/remote.html");
  json got = run_js(view_, R"JS(
    // Stopped requests fail at once; the bound leaves a busy machine room.
    const settled = (p) => Promise.race([p.then((v) => ({ ok: v }), (e) => ({ err: String(e) })),
      new Promise((r) => setTimeout(() => r('unsettled'), 10000))]);
    return JSON.stringify([
      await settled(CommandBridge.invoke('read_scale', { port: 'p', baud: 1 })),
      await settled(CommandBridge.invoke('read_scale', { port: 'p'.repeat(65536), baud: 1 })),
      await settled(CommandBridge.invoke('plugin:channel|fetch', { id: 'p'.repeat(65536) })),
      await settled(fetch('ipc://localhost/read_scale', { method: 'POST', body: '{}' })),
      await settled(fetch('ipc://localhost/read_scale', { method: 'GET' })),
    ]);
  )JS", 60000);
  const json stopped = {{"err", "TypeError: Load failed"}};
  const json refused = {{"err", "Command read_scale not allowed by ACL"}};
  const json too_large = {{"err", "the arguments of a call from a page of another origin are larger than 65536 characters"}};
  EXPECT_EQ(got, json({refused, refused, too_large, stopped, stopped}));
  EXPECT_TRUE(seen_.empty());
}

// A frame's document, even one the page wrote itself, was not served by the
// shell: its requests to the command scheme are stopped in the web process,
// and the message channel serves the top document only.
TEST_F(BridgeOnWebKit, IframesGetTheBridgeToo) {
  json got = run_js(view_, R"JS(
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>inner</p>';
    const loaded = new Promise((r) => frame.addEventListener('load', r));
    document.body.append(frame);
    await loaded;
    const bridge = frame.contentWindow.CommandBridge;
    return JSON.stringify([typeof bridge, bridge !== window.CommandBridge,
                           await bridge.invoke('list_printers').catch((e) => 'refused: ' + e),
                           await window.CommandBridge.invoke('list_printers')]);
  )JS");
  EXPECT_EQ(got, json({"object", true, "refused: the message channel serves the top document only", json::array()}));
}

// A frame of another origin inside a page of the private origin: its calls
// are its own origin's, on either channel. (The message channel names no
// frame, so it serves the top document only.)
TEST_F(BridgeOnWebKit, AFrameOfAnotherOriginCannotBorrowThePagesAddress) {
  json got = run_js(view_, R"JS(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      (async () => {
        const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
        const viaProtocol = await outcome(CommandBridge.invoke('list_printers'));
        const meta = document.createElement('meta');
        meta.httpEquiv = 'Content-Security-Policy';
        meta.content = "connect-src 'none'";
        document.head.append(meta);
        const afterFailure = await Promise.race([outcome(CommandBridge.invoke('list_printers')),
          new Promise((r) => setTimeout(() => r('unsettled'), 10000))]);
        parent.postMessage({ viaProtocol, afterFailure }, '*');
      })();
    </script>`;
    const answer = new Promise((r) => window.addEventListener('message', (e) => r(e.data), { once: true }));
    document.body.append(frame);
    return JSON.stringify(await answer);
  )JS");
  EXPECT_EQ(got["viaProtocol"], json({{"err", "the message channel serves the top document only"}}));
  EXPECT_EQ(got["afterFailure"], json({{"err", "the message channel serves the top document only"}}));
  EXPECT_TRUE(seen_.empty());
}

// Sends print_raw with every kind of body a page can give fetch, under each
// of `keys` and content types; each outcome by "<body> <key> <type>".
constexpr const char* kEveryBodyKind = R"JS(
  const bodies = {
    blob: () => new Blob(['{"kind":"usb","address":"P","data":[1]}']),
    typedBlob: () => new Blob(['{}'], { type: 'application/json' }),
    formData: () => { const f = new FormData(); f.append('a', new Blob(['x'])); f.append('b', 'y'); return f; },
    stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); } }),
    params: () => new URLSearchParams('a=1'),
    empty: () => undefined,
  };
  const types = [null, 'application/json', 'application/octet-stream'];
  const out = {};
  for (const [bodyName, body] of Object.entries(bodies)) {
    for (const [keyName, key] of Object.entries(keys)) {
      for (const type of types) {
        const headers = { 'Tarnel-Callback': '1', 'Tarnel-Error': '2' };
        if (key) headers['Tarnel-Invoke-Key'] = key;
        if (type) headers['Content-Type'] = type;
        const init = { method: 'POST', headers, body: body() };
        if (bodyName === 'stream') init.duplex = 'half';
        const sent = Promise.resolve().then(() => fetch('ipc://localhost/print_raw', init)).then(
          async (r) => 'answered ' + r.status + ' ' + (r.headers.get('Tarnel-Invoke-Status') || '') + ' ' + await r.text(),
          (e) => 'failed ' + e);
        out[bodyName + ' ' + keyName + ' ' + type] =
          await Promise.race([sent, new Promise((r) => setTimeout(() => r('pending'), 10000))]);
      }
    }
  }
  return JSON.stringify(out);
)JS";

// No request without the key, of any body kind, brings the program down or
// runs a command; the page's own calls still work afterwards. (WebKit faults
// inside webkit_uri_scheme_request_get_http_body on a Blob body, before a byte
// is read, and no header tells such a body: bodies are read only for calls
// that hold the key, which only the bridge's page script has and which sends
// text or bytes.)
TEST_F(BridgeOnWebKit, NoBodyKindWithoutTheKeyCrashesOrRunsACommand) {
  json got = run_js(view_, "const keys = { none: null, wrong: 'WRONG-WRONG-WRONG-WR' };" + std::string(kEveryBodyKind), 120000);
  ASSERT_EQ(got.size(), 36u);
  for (const auto& [name, outcome] : got.items()) {
    std::string text = outcome.get<std::string>();
    SCOPED_TRACE(name + ": " + text);
    EXPECT_TRUE(text.starts_with("answered 500  ") || text.starts_with("failed ")) << text;
  }
  // Released at once, unread, like a lost request.
  EXPECT_EQ(got["blob wrong application/json"], "failed TypeError: Load failed");
  EXPECT_EQ(got["formData wrong application/octet-stream"], "failed TypeError: Load failed");
  EXPECT_EQ(invoke("CommandBridge.invoke('list_printers')"), json({{"ok", json::array()}}));
  EXPECT_EQ(seen_, (std::vector<std::string>{"list_printers"}));
}

// A page of another origin holding the key: no request of it, with a body of
// whatever kind, reaches the program.
TEST_F(BridgeOnWebKit, ARemotePageHoldingTheKeyHasNoBodyRead) {
  load("<!doctype html><html><body>remote</body></html>", "http://127.0.0.1:9/remote.html");
  json got = run_js(view_, "const keys = { right: 'KEY-0123456789abcdef' };" + std::string(kEveryBodyKind), 120000);
  ASSERT_EQ(got.size(), 18u);
  for (const auto& [name, outcome] : got.items()) {
    std::string text = outcome.get<std::string>();
    SCOPED_TRACE(name + ": " + text);
    // Stopped in the page's own process; a stream body is not sent at all.
    EXPECT_TRUE(text == "failed TypeError: Load failed" || text.starts_with("failed NotSupportedError"));
  }
  EXPECT_TRUE(seen_.empty());
}

// A frame of another origin that holds the key cannot get a message carried
// out: the raw message handler is out of its reach, and so are the top
// document's `ipc` and relay; the top document's own calls still work.
TEST_F(BridgeOnWebKit, AFrameOfAnotherOriginCannotPostToTheMessageHandler) {
  json got = run_js(view_, R"JS(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      const message = (cmd) => JSON.stringify({ cmd, callback: 1, error: 2, options: {},
        payload: { kind: 'usb', address: 'P', data: [1] }, invokeKey: 'KEY-0123456789abcdef' });
      const tries = {
        handler: () => window.webkit.messageHandlers.ipc.postMessage(message('print_raw')),
        ownIpc: () => window.ipc.postMessage(message('print_raw')),
        topIpc: () => top.ipc.postMessage(message('print_raw')),
        topHandler: () => top.webkit.messageHandlers.ipc.postMessage(message('print_raw')),
        relayEvent: () => top.document.dispatchEvent(new Event('tarnel-relay-listening')),
        windowMessage: () => top.postMessage(message('print_raw'), '*'),
      };
      const out = {};
      for (const [name, attempt] of Object.entries(tries)) {
        try { attempt(); out[name] = 'sent'; } catch (e) { out[name] = 'threw'; }
      }
      parent.postMessage(out, '*');
    </script>`;
    const answer = new Promise((r) => window.addEventListener('message', (e) => { if (typeof e.data === 'object') r(e.data); }));
    document.body.append(frame);
    const out = await answer;
    await new Promise((r) => setTimeout(r, 500));
    out.handlerInTop = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
    return JSON.stringify(out);
  )JS");
  EXPECT_EQ(got, json({{"handler", "threw"}, {"ownIpc", "threw"}, {"topIpc", "threw"}, {"topHandler", "threw"},
                       {"relayEvent", "threw"}, {"windowMessage", "sent"}, {"handlerInTop", "undefined"}}));
  EXPECT_TRUE(seen_.empty());
  // The top document's own calls, on the message channel too.
  EXPECT_EQ(invoke("CommandBridge.invoke('list_printers')"), json({{"ok", json::array()}}));
  run_js(view_, "window.ipc.postMessage(JSON.stringify({ cmd: 'print_raw', callback: 1, error: 2, options: {},"
                "payload: { kind: 'usb', address: 'P', data: [1] }, invokeKey: 'KEY-0123456789abcdef' })); return 1;");
  pump_until([&] { return seen_.size() == 2; }, 3000);
  EXPECT_EQ(seen_, (std::vector<std::string>{"list_printers", "print_raw"}));
}

TEST_F(BridgeOnWebKit, CoreComponentsAnswerWhatTheShellKnows) {
  pump_for(300);  // the window manager places and maps the window
  const std::vector<std::pair<std::string, json>> cases = {
      {"plugin:app|version", {{"ok", "1.0.0"}}},
      {"plugin:app|name", {{"ok", "TarnelDadu"}}},
      {"plugin:app|identifier", {{"ok", app_context_.app_config.identifier}}},
      {"plugin:app|bundle_type", {{"ok", nullptr}}},
      {"plugin:app|supports_multiple_windows", {{"ok", true}}},
      {"plugin:app|register_listener", {{"err", "Command register_listener not found"}}},
      {"plugin:window|title", {{"ok", "تارنل zez"}}},
      {"plugin:window|inner_size", {{"ok", {{"width", 640}, {"height", 480}}}}},
      {"plugin:window|scale_factor", {{"ok", 1}}},
      {"plugin:window|is_maximized", {{"ok", false}}},
      {"plugin:window|is_minimized", {{"ok", false}}},
      {"plugin:window|is_fullscreen", {{"ok", false}}},
      {"plugin:window|is_visible", {{"ok", true}}},
      {"plugin:window|is_resizable", {{"ok", true}}},
      {"plugin:window|is_closable", {{"ok", true}}},
      {"plugin:window|is_decorated", {{"ok", true}}},
      {"plugin:window|get_all_windows", {{"ok", {"main"}}}},
      {"plugin:window|activity_name", {{"err", "Command activity_name not found"}}},
      {"plugin:webview|get_all_webviews", {{"ok", {{{"label", "main"}, {"windowLabel", "main"}}}}}},
      {"plugin:webview|webview_position", {{"ok", {{"x", 0}, {"y", 0}}}}},
      {"plugin:webview|webview_size", {{"ok", {{"width", 640}, {"height", 480}}}}},
      {"plugin:webview|internal_toggle_devtools", {{"ok", nullptr}}},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(invoke("CommandBridge.invoke('" + command + "')"), expected) << command;
  }

  // The Xvfb screen of the test display is one 1920 × 1080 monitor.
  json monitors = invoke("CommandBridge.invoke('plugin:window|available_monitors')");
  ASSERT_EQ(monitors["ok"].size(), 1u) << monitors;
  EXPECT_EQ(monitors["ok"][0]["size"], json({{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitors["ok"][0]["position"], json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|current_monitor')"), json({{"ok", monitors["ok"][0]}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|monitor_from_point', { x: 1919, y: 1079 })"),
            json({{"ok", monitors["ok"][0]}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|monitor_from_point', { x: 1920, y: 0 })"), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|monitor_from_point', { x: 5 })"),
            json({{"err", "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"}}));

  // The toggle maximises the calling window (the window manager answers later).
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|internal_toggle_maximize')"), json({{"ok", nullptr}}));
  pump_until([&] { return gtk_window_is_maximized(GTK_WINDOW(window_)); }, 5000);
  EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|is_maximized')"), json({{"ok", true}}));
}

// The window's theme is its frame's: dark only when the desktop prefers dark
// and high contrast is off.
TEST_F(BridgeOnWebKit, WindowThemeIsTheFramesTheme) {
  GtkSettings* settings = gtk_widget_get_settings(window_);
  gchar* saved_name = nullptr;
  gboolean saved_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &saved_name, "gtk-application-prefer-dark-theme", &saved_dark, nullptr);
  struct Row {
    const char* theme_name;
    gboolean prefer_dark;
    const char* expected;
  };
  for (const Row& row : {Row{"Adwaita", TRUE, "dark"}, Row{"Adwaita", FALSE, "light"}, Row{"Adwaita-dark", FALSE, "dark"},
                         Row{"HighContrast", TRUE, "light"}, Row{"HighContrastInverse", TRUE, "light"},
                         Row{"Darkroom", FALSE, "light"}}) {
    g_object_set(settings, "gtk-theme-name", row.theme_name, "gtk-application-prefer-dark-theme", row.prefer_dark,
                 nullptr);
    EXPECT_EQ(invoke("CommandBridge.invoke('plugin:window|theme')"), json({{"ok", row.expected}}))
        << row.theme_name << (row.prefer_dark ? " preferring dark" : "");
  }
  g_object_set(settings, "gtk-theme-name", saved_name, "gtk-application-prefer-dark-theme", saved_dark, nullptr);
  g_free(saved_name);
}

// Device commands through the bridge with the program's own handler: a
// device that keeps a command waiting holds neither the page's timers nor
// its other calls, and each answer reaches the page when its command ends.
class DeviceCallsOnWebKit : public BridgeOnWebKit {
 protected:
  void SetUp() override {
    device_handler_ = true;
    BridgeOnWebKit::SetUp();
  }
};

// While the device calls of `calls` run: how long a window call made after
// 500 ms takes, when it answered (`windowAt`), and when each device call
// settles ({ ok } or { err }), in ms from their start.
constexpr const char* kWhileADeviceWaits = R"JS(
  const start = performance.now();
  const settled = (p) => p.then((v) => ({ ok: v, at: performance.now() - start }),
                                (e) => ({ err: e, at: performance.now() - start }));
  const devices = calls().map(settled);
  await new Promise((r) => setTimeout(r, 500));
  const windowSent = performance.now();
  const title = await CommandBridge.invoke('plugin:window|title');
  const windowAt = performance.now() - start;
  const windowTook = windowAt - (windowSent - start);
  const outcomes = await Promise.all(devices);
  return JSON.stringify({ title, windowAt, windowTook, outcomes });
)JS";

TEST_F(DeviceCallsOnWebKit, TwoScaleReadsOnASilentPortAnswerEachWhenItEndsAndHoldNothingElse) {
  devices::testing::PtyScale scale;
  ASSERT_TRUE(scale.ok());
  const json port = scale.path();
  json got = run_js(view_,
                    "const calls = () => [0, 1].map(() => CommandBridge.invoke('read_scale', { port: " + port.dump() +
                        ", baud: 9600 }));" + kWhileADeviceWaits,
                    40000);
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_EQ(got["title"], "تارنل zez");
  const json& first = got["outcomes"][0];
  const json& second = got["outcomes"][1];
  // Held behind the scale, the window call would answer after the first read
  // (7.5 s); judged by that order, not by a time a busy machine can stretch.
  EXPECT_LT(got["windowAt"].get<double>(), first["at"].get<double>())
      << "the window call waited for the scale (it took " << got["windowTook"] << " ms)";
  EXPECT_EQ(first["err"], "پاسخی از ترازو دریافت نشد");
  EXPECT_EQ(second["err"], "پاسخی از ترازو دریافت نشد");
  // Five waits of 1.5 s each; the second read starts when the first ends.
  EXPECT_GE(first["at"].get<double>(), 7400);
  EXPECT_LT(first["at"].get<double>(), 11000) << "the first answer was held back";
  EXPECT_GE(second["at"].get<double>() - first["at"].get<double>(), 7400);
  EXPECT_LT(second["at"].get<double>(), 22000);
}

TEST_F(DeviceCallsOnWebKit, APrinterThatStopsReadingHoldsOnlyItsOwnCall) {
  devices::testing::Listener printer("127.0.0.1", 0, 16, 4096);
  ASSERT_TRUE(printer.ok());
  std::future<void> held;
  struct Release {
    std::promise<void> promise;
    ~Release() { promise.set_value(); }
  } release;
  held = printer.hold_connections(release.promise.get_future().share());
  const json address = "127.0.0.1:" + std::to_string(printer.port());
  json got = run_js(view_,
                    "const calls = () => [CommandBridge.invoke('print_raw', { kind: 'network', address: " +
                        address.dump() + ", data: new Uint8Array(256 * 1024).fill(0x55) })];" + kWhileADeviceWaits,
                    40000);
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_EQ(got["title"], "تارنل zez");
  const json& printed = got["outcomes"][0];
  // Held behind the printer, the window call would answer after its 10 s stall.
  EXPECT_LT(got["windowAt"].get<double>(), printed["at"].get<double>())
      << "the window call waited for the printer (it took " << got["windowTook"] << " ms)";
  EXPECT_EQ(printed["err"], "failed to write whole buffer");
  EXPECT_GE(printed["at"].get<double>(), 9900);
  EXPECT_LT(printed["at"].get<double>(), 16000);
}

}  // namespace
}  // namespace tarnel
