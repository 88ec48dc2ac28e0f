#include "host/bridge_host.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <optional>
#include <span>
#include <variant>

#include "shell/bridge_message.h"
#include "shell/message_parts.h"
#include "shell/bridge_request.h"
#include "shell/bridge_script.h"
#include "shell/command_authority.h"
#include "shell/fatal.h"
#include "shell/origins.h"
#include "shell/os_name.h"

extern const std::span<const unsigned char> tarnel_message_channel_js;
extern const std::span<const unsigned char> tarnel_message_relay_js;

namespace tarnel {
namespace {

// The message channel's page side on WebKit, in two halves, because WebKit
// tells the shell nothing about the frame or document that posted a message:
// message_channel.js defines `ipc` in the page's world of every frame, and
// message_relay.js, in a script world of the shell's own (kMessageWorld) and
// the top frame only, passes its messages on to the "ipc" script message
// handler, which lives only in that world. The view's current address is no
// witness of the sender: while a load runs it already names the next page,
// and the old document still posts; the relay sends its own document's.
constexpr const char kMessageWorld[] = "tarnel-bridge";

std::string embedded_text(std::span<const unsigned char> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string message_relay_script(const std::string& invoke_key) {
  std::string script = embedded_text(tarnel_message_relay_js);
  const std::pair<std::string_view, std::string> values[] = {
      {"\"__TARNEL_OWN_SCHEMES__\"", nlohmann::json(std::string(kPageScheme) + " " + kIpcScheme).dump()},
      {"\"__TARNEL_OWN_HOST__\"", nlohmann::json(kPageHost).dump()},
      {"\"__TARNEL_LARGEST_MESSAGE__\"", nlohmann::json(std::to_string(kLargestRequestBody)).dump()},
      {"\"__TARNEL_TOO_LARGE_TEXT__\"", nlohmann::json(request_too_large_text()).dump()},
      {"\"__TARNEL_RELAY_GLOBAL__\"", nlohmann::json(kRelayGlobal).dump()},
      {"\"__TARNEL_LARGEST_REMOTE_MESSAGE__\"", nlohmann::json(std::to_string(kLargestRemoteMessage)).dump()},
      {"\"__TARNEL_UNREADABLE_REMOTE_TEXT__\"", nlohmann::json(kUnreadableRemoteMessageText).dump()},
      {"\"__TARNEL_MESSAGE_PART__\"", nlohmann::json(std::to_string(kMessagePartLength)).dump()},
      {"\"__TARNEL_KEY_MEMBER__\"", nlohmann::json(kMessageInvokeKey).dump()},
      {"\"__TARNEL_INVOKE_KEY__\"", nlohmann::json(invoke_key).dump()},
  };
  for (const auto& [placeholder, value] : values) script.replace(script.find(placeholder), placeholder.size(), value);
  return script;
}

// The content rule that stops, inside the web process, every request to the
// command scheme from a frame whose document the shell did not serve. WebKit
// hands a custom-scheme request's whole body to this process before the
// scheme handler runs, so a refusal here would come too late: a remote page
// could make the program hold a body of any size. Stopped there, the page
// sees a failed request, and its page script's call fails with it.
std::string command_scheme_rules() {
  nlohmann::json trigger = {
      {"url-filter", std::string("^") + kIpcScheme + ":"},
      {"unless-frame-url", nlohmann::json::array({std::string("^") + kPageOrigin + "/"})},
  };
  nlohmann::json rule = {{"trigger", std::move(trigger)}, {"action", {{"type", "block"}}}};
  return nlohmann::json::array({std::move(rule)}).dump();
}

// Compiles the rules into a filter, waiting on the main loop for WebKit to
// finish (a few milliseconds): no page may load before it is in place. Null,
// with the reason reported, when WebKit refuses.
WebKitUserContentFilter* compile_command_scheme_filter(WebKitWebContext* context,
                                                       const std::function<void(std::string_view)>& report) {
  const char* cache = webkit_website_data_manager_get_base_cache_directory(
      webkit_web_context_get_website_data_manager(context));
  std::string folder;
  if (cache != nullptr) {
    folder = std::string(cache) + "/content-filters";
  } else {
    gchar* made = g_dir_make_tmp("tarnel-filters-XXXXXX", nullptr);
    if (made != nullptr) folder = made;
    g_free(made);
  }
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  const std::string rules = command_scheme_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  struct Outcome {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
  } outcome;
  webkit_user_content_filter_store_save(
      store, "command-scheme", source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        out->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  g_bytes_unref(source);
  g_object_unref(store);
  if (outcome.filter == nullptr) report("the command scheme's content filter was not compiled: " + outcome.error);
  return outcome.filter;
}

// Bodies from this size up are returned to the system after their call.
constexpr std::size_t kLargeBody = 1024 * 1024;

// A protocol request while its call runs. Released without an answer (a
// wrong key, or a handler that drops the call), it fails at once as a request
// that got lost: WebKit frees what it holds for it, and the page learns
// nothing it could tell apart from a lost request.
class PendingSchemeRequest {
 public:
  explicit PendingSchemeRequest(WebKitURISchemeRequest* request) : request_(request) { g_object_ref(request_); }
  PendingSchemeRequest(const PendingSchemeRequest&) = delete;
  PendingSchemeRequest& operator=(const PendingSchemeRequest&) = delete;
  // WebKit is served on the main loop only: a request released on another
  // thread (a device command's) is let go there.
  ~PendingSchemeRequest() {
    if (large_body_) return_freed_memory_soon();
    if (answered_) {
      g_object_unref(request_);
    } else if (g_main_context_is_owner(g_main_context_default())) {
      fail_as_lost(request_);
    } else {
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer request) -> gboolean {
            fail_as_lost(static_cast<WebKitURISchemeRequest*>(request));
            return G_SOURCE_REMOVE;
          },
          request_, nullptr);
    }
  }
  void answer(const ProtocolAnswer& answer);
  // Its body was large: once the call is over, the memory it held goes back
  // to the system rather than staying with the allocator.
  void mark_large_body() { large_body_ = true; }

 private:
  static void fail_as_lost(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "the request was lost");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }

  static void return_freed_memory_soon() {
    static std::atomic<bool> scheduled{false};
    if (scheduled.exchange(true)) return;
    // A little later: a device command's thread may still be letting go of
    // the call's arguments when the answer is finished.
    g_timeout_add_full(
        G_PRIORITY_LOW, 250,
        [](gpointer) -> gboolean {
          scheduled = false;
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }

  WebKitURISchemeRequest* request_;
  bool answered_ = false;
  bool large_body_ = false;
};

// Keeps a GObject alive inside answer channels, which must be copyable.
template <class T>
std::shared_ptr<T> keep(T* object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* o) { g_object_unref(o); });
}

// Reads the body of a request of one of the shell's own pages, whose invoke
// key is right (so it was sent by the bridge's page script, which sends text
// or bytes only): never more than the largest body the bridge takes, sized by
// Content-Length when the request names it. The bytes, or the refusal text.
std::variant<std::vector<std::uint8_t>, std::string> read_body(WebKitURISchemeRequest* request,
                                                               std::optional<std::uint64_t> named_size) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return std::vector<std::uint8_t>();
  std::vector<std::uint8_t> body;
  // Only what was read is ever touched: capacity beyond it is address space.
  if (named_size) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*named_size, kLargestRequestBody)));
  std::vector<std::uint8_t> chunk(256 * 1024);
  std::variant<std::vector<std::uint8_t>, std::string> out = std::string(kUnreadableBodyText);
  while (true) {
    GError* error = nullptr;
    gssize read = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
    if (read < 0) {
      g_clear_error(&error);
      break;
    }
    if (read == 0) {
      out = std::move(body);
      break;
    }
    if (body.size() + static_cast<std::size_t>(read) > kLargestRequestBody) {
      out = request_too_large_text();
      break;
    }
    // WebKit names no size: a body growing by doubling would leave each
    // outgrown buffer with the allocator while the rest is read, so one that
    // outgrows its first read gets room for the largest body at once.
    if (body.size() + static_cast<std::size_t>(read) > body.capacity()) {
      body.reserve(body.empty() ? static_cast<std::size_t>(read) : kLargestRequestBody);
    }
    body.insert(body.end(), chunk.data(), chunk.data() + read);
  }
  g_object_unref(stream);
  return out;
}

HeaderList read_headers(WebKitURISchemeRequest* request) {
  HeaderList headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (soup_headers == nullptr) return headers;
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<HeaderList*>(data)->emplace_back(name, value);
      },
      &headers);
  return headers;
}

void finish(WebKitURISchemeRequest* request, const ProtocolAnswer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void PendingSchemeRequest::answer(const ProtocolAnswer& answer) {
  answered_ = true;
  finish(request_, answer);
}

// An answer may come from another thread (the device commands run on one of
// their own), but WebKit is served on the main loop only: there the answer is
// finished at once, ahead of drawing and other waiting work. The deliverer
// gives up its hold on `finish` when it hands the answer over, so the web
// objects it keeps are released on the main loop as well.
AnswerChannel::Deliver finished_on_main_loop(std::function<void(InvokeAnswer)> finish) {
  struct Hop {
    std::shared_ptr<std::function<void(InvokeAnswer)>> finish;
    InvokeAnswer answer;
  };
  return [finish = std::make_shared<std::function<void(InvokeAnswer)>>(std::move(finish))](
             InvokeAnswer answer) mutable {
    if (g_main_context_is_owner(g_main_context_default())) {
      (*finish)(std::move(answer));
      return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* hop = static_cast<Hop*>(data);
          run_no_unwind([&] { (*hop->finish)(std::move(hop->answer)); });
          return G_SOURCE_REMOVE;
        },
        new Hop{std::move(finish), std::move(answer)}, [](gpointer data) { delete static_cast<Hop*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  };
}

// Runs `script` in the shell's own script world of the view's top document,
// where the message relay lives.
void evaluate_in_relay(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kMessageWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

void write_report_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// The request of a call read from either transport: the call's own parts,
// the page it came from and the labels of the view that sent it.
template <class Call>
CommandRequest command_request(Call&& call, std::string page_url, const BridgeHost::AttachedView& sender) {
  CommandRequest command;
  command.command = std::move(call.command);
  command.args = std::move(call.args);
  command.callback_id = call.callback_id;
  command.error_id = call.error_id;
  command.invoke_key = std::move(call.invoke_key);
  command.page_url = std::move(page_url);
  command.window_label = sender.window_label;
  command.webview_label = sender.webview_label;
  command.headers = std::move(call.headers);
  return command;
}

}  // namespace

struct BridgeHostCallbacks {
  static void protocol(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<BridgeHost*>(data);
    run_no_unwind([&] { host->on_protocol_request(request); });
  }
  static void message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    auto* host = static_cast<BridgeHost*>(data);
    run_no_unwind([&] { host->on_message(manager, result); });
  }
};

BridgeHost::BridgeHost(BridgeRouting routing) : routing_(std::move(routing)) {
  auto own_lookup = std::move(routing_.component);
  routing_.component = [this, own_lookup = std::move(own_lookup)](std::string_view name) -> Component* {
    if (own_lookup) {
      if (Component* found = own_lookup(name)) return found;
    }
    for (const auto& component : core_components_) {
      if (component->name() == name) return component.get();
    }
    return nullptr;
  };
  if (!routing_.report) routing_.report = write_report_line;
  page_script_ = render_bridge_script(routing_.invoke_key, operating_system_name());
}

void BridgeHost::add_core_component(std::unique_ptr<Component> component) {
  core_components_.push_back(std::move(component));
}

BridgeHost::~BridgeHost() {
  if (command_scheme_filter_ != nullptr) webkit_user_content_filter_unref(command_scheme_filter_);
  for (WebKitUserContentManager* manager : managers_) {
    g_signal_handlers_disconnect_by_data(manager, this);
    g_object_unref(manager);
  }
  for (auto& attached : views_) {
    if (attached->view) g_object_remove_weak_pointer(G_OBJECT(attached->view), reinterpret_cast<gpointer*>(&attached->view));
  }
}

void BridgeHost::prepare(WebKitWebContext* context) {
  if (command_scheme_filter_ == nullptr) command_scheme_filter_ = compile_command_scheme_filter(context, routing_.report);
}

void BridgeHost::attach(WebKitWebView* view, const std::string& window_label, const std::string& webview_label) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (std::find(contexts_.begin(), contexts_.end(), context) == contexts_.end()) {
    // A context lives as long as the views made from it; the host outlives them.
    webkit_web_context_register_uri_scheme(context, kIpcScheme, BridgeHostCallbacks::protocol, this, nullptr);
    contexts_.push_back(context);
  }

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (std::find(managers_.begin(), managers_.end(), manager) == managers_.end()) {
    g_object_ref(manager);
    managers_.push_back(manager);
    const std::string channel_source = embedded_text(tarnel_message_channel_js);
    for (const char* source : {channel_source.c_str(), page_script_.c_str()}) {
      WebKitUserScript* script =
          webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    const std::string relay_source = message_relay_script(routing_.invoke_key);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMessageWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
    std::string signal = std::string("script-message-received::") + kMessageHandlerName;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(BridgeHostCallbacks::message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandlerName, kMessageWorld);
    prepare(context);
    if (command_scheme_filter_ != nullptr) webkit_user_content_manager_add_filter(manager, command_scheme_filter_);
  }

  auto attached = std::make_unique<AttachedView>(AttachedView{view, window_label, webview_label, std::make_shared<CallLedger>()});
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&attached->view));
  views_.push_back(std::move(attached));
}

std::vector<BridgeHost::AttachedView> BridgeHost::attached_views() const {
  std::vector<AttachedView> alive;
  for (const auto& attached : views_) {
    if (attached->view) alive.push_back(*attached);
  }
  return alive;
}

const BridgeHost::AttachedView* BridgeHost::find(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if ((*it)->view == view) return it->get();
  }
  return nullptr;
}

const BridgeHost::AttachedView* BridgeHost::find_by_manager(WebKitUserContentManager* manager) const {
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if ((*it)->view && webkit_web_view_get_user_content_manager((*it)->view) == manager) return it->get();
  }
  return nullptr;
}

void BridgeHost::process(CommandRequest request, WebKitWebView* view) {
  WebKitWebView* outer = calling_view_;
  calling_view_ = view;
  process_call(routing_, std::move(request));
  calling_view_ = outer;
}

void BridgeHost::on_protocol_request(WebKitURISchemeRequest* scheme_request) {
  auto pending = std::make_shared<PendingSchemeRequest>(scheme_request);
  const AttachedView* attached = find(webkit_uri_scheme_request_get_web_view(scheme_request));

  // Everything but the body first: nothing of a body is read before its
  // request has shown the right key and a page of the shell's own.
  ProtocolRequest request;
  const char* method = webkit_uri_scheme_request_get_http_method(scheme_request);
  request.method = method ? method : "GET";
  request.url = webkit_uri_scheme_request_get_uri(scheme_request);
  request.headers = read_headers(scheme_request);
  request.has_webview = attached != nullptr;

  auto read = read_protocol_head(request);
  if (auto* answer = std::get_if<ProtocolAnswer>(&read)) {
    pending->answer(*answer);
    return;
  }
  auto& head = std::get<ProtocolHead>(read);
  if (is_wrong_key_call(routing_, head.call.invoke_key)) return;  // `pending` fails it as lost
  head.call.headers = std::move(request.headers);
  // A call of any other origin is refused by admission whatever it carries,
  // so its body is never read.
  if (is_local_page(head.call.page_url)) {
    auto body = read_body(scheme_request, head.body_size);
    if (auto* reason = std::get_if<std::string>(&body)) {
      pending->mark_large_body();
      pending->answer(refusal_answer(std::move(*reason)));
      return;
    }
    if (std::get<std::vector<std::uint8_t>>(body).size() >= kLargeBody) pending->mark_large_body();
    if (auto refused = read_protocol_body(head, std::move(std::get<std::vector<std::uint8_t>>(body)))) {
      pending->answer(*refused);
      return;
    }
  }
  std::string page_url = std::move(head.call.page_url);
  const CallIds ids{head.call.callback_id, head.call.error_id};
  const bool own_page = is_local_page(page_url);
  CommandRequest command = command_request(std::move(head.call), std::move(page_url), *attached);
  if (own_page && !attached->calls->receive(ids, [pending](const InvokeAnswer& answer) {
        pending->answer(protocol_answer(answer));
      })) {
    return;
  }
  std::shared_ptr<CallLedger> calls = own_page ? attached->calls : nullptr;
  command.answer = AnswerChannel(finished_on_main_loop([pending, calls, ids](InvokeAnswer answer) {
    pending->answer(protocol_answer(answer));
    if (calls) calls->answered(ids, answer);
  }));
  pending.reset();
  process(std::move(command), attached->view);
}

namespace {

// A text member of what the relay posted; none when absent or not a text.
std::optional<std::string> text_member(JSCValue* posted, const char* name) {
  JSCValue* member = jsc_value_object_get_property(posted, name);
  std::optional<std::string> text;
  if (member != nullptr && jsc_value_is_string(member)) {
    char* chars = jsc_value_to_string(member);
    if (chars != nullptr) text = chars;
    g_free(chars);
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

// A text member of what the relay posted, as the UTF-8 that JavaScriptCore
// writes, without a second copy; null when absent or not a text.
std::unique_ptr<char, decltype(&g_free)> text_member_chars(JSCValue* posted, const char* name) {
  std::unique_ptr<char, decltype(&g_free)> chars(nullptr, g_free);
  JSCValue* member = jsc_value_object_get_property(posted, name);
  if (member != nullptr && jsc_value_is_string(member)) chars.reset(jsc_value_to_string(member));
  if (member != nullptr) g_object_unref(member);
  return chars;
}

bool has_member(JSCValue* posted, const char* name) {
  JSCValue* member = jsc_value_object_get_property(posted, name);
  const bool present = member != nullptr && !jsc_value_is_undefined(member);
  if (member != nullptr) g_object_unref(member);
  return present;
}

// A whole number from 0 to `most` the relay posted; none when it is not one.
std::optional<std::uint64_t> whole_member(JSCValue* posted, const char* name, double most) {
  JSCValue* member = jsc_value_object_get_property(posted, name);
  std::optional<std::uint64_t> whole;
  if (member != nullptr && jsc_value_is_number(member)) {
    const double value = jsc_value_to_double(member);
    if (value >= 0 && value <= most && value == static_cast<double>(static_cast<std::uint64_t>(value))) {
      whole = static_cast<std::uint64_t>(value);
    }
  }
  if (member != nullptr) g_object_unref(member);
  return whole;
}

// A call id the relay posted; 0 (no callback) when it is not one.
std::uint32_t id_member(JSCValue* posted, const char* name) {
  return static_cast<std::uint32_t>(whole_member(posted, name, 4294967295.0).value_or(0));
}

// A count the relay posted; none when it is not a whole number from 0 to 2^53.
std::optional<std::uint64_t> count_member(JSCValue* posted, const char* name) {
  return whole_member(posted, name, 9007199254740992.0);
}

}  // namespace

void BridgeHost::on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result) {
  const AttachedView* attached = find_by_manager(manager);
  if (attached == nullptr) return;
  WebKitWebView* view = attached->view;

  // The relay judged the message's size, key and sender before posting it;
  // here the posting document comes first.
  JSCValue* posted = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(posted)) return;
  std::optional<std::string> document = text_member(posted, "document");
  if (!document) return;
  MessageParts& parts = message_parts_[manager];
  // A part of a large message: its text is added to what came before, and
  // the part's own copy is freed before the next part comes.
  if (auto part = text_member_chars(posted, "part")) {
    std::optional<GatheredMessage> whole = parts.add(*document, part.get());
    part.reset();
    if (whole) on_whole_message(*attached, std::move(whole->page), std::move(whole->document), std::move(whole->text));
    return;
  }
  std::optional<std::string> page = text_member(posted, "page");
  if (!page) return;
  if (has_member(posted, "wrongKey")) {
    is_wrong_key_call(routing_, {});  // only its report: nothing of it was passed on
    return;
  }
  const bool own_page = is_local_page(*page);
  if (!own_page) {
    if (std::optional<std::string> command = text_member(posted, "command")) {
      answer_remote_head(*attached, *command, id_member(posted, "error"), *page, *document);
      return;
    }
  }
  // A large message of the shell's own page: its size (judged before
  // anything of it is held) and the number of its parts.
  if (own_page) {
    std::optional<std::uint64_t> size = count_member(posted, "size");
    std::optional<std::uint64_t> count = count_member(posted, "parts");
    if (size && count) {
      if (!parts.begin(std::move(*page), *document, *size, *count, kLargestRequestBody)) {
        evaluate_in_relay(view, console_error_script(*document, request_too_large_text()));
      }
      return;
    }
  }
  auto chars = text_member_chars(posted, "message");
  if (!chars) {
    if (own_page) evaluate_in_relay(view, console_error_script(*document, "the message is not a text"));
    return;
  }
  std::string text(chars.get());
  chars.reset();
  on_whole_message(*attached, std::move(*page), std::move(*document), std::move(text));
}

void BridgeHost::on_whole_message(const AttachedView& attached, std::string page, std::string document,
                                  std::string text) {
  WebKitWebView* view = attached.view;
  const bool own_page = is_local_page(page);
  auto report = [&](std::string_view reason) { evaluate_in_relay(view, console_error_script(document, reason)); };

  // Its size and head, then its key, before anything of its payload is built.
  // The relay passes on only small messages of other pages whole.
  if (!own_page && text.size() > 3 * kLargestRemoteMessage) return;
  auto head = read_message_head(text);
  if (auto* unreadable = std::get_if<UnreadableMessage>(&head)) {
    report(unreadable->reason);
    return;
  }
  const MessageHead& read_head = std::get<MessageHead>(head);
  if (is_wrong_key_call(routing_, read_head.invoke_key)) return;
  // Spent by the reading: a large string of it keeps the text's own bytes.
  auto read = read_fallback_message_in_place(std::move(text));
  std::string().swap(text);
  if (auto* unreadable = std::get_if<UnreadableMessage>(&read)) {
    // Its head named the call: it is refused at once with the text a
    // protocol request gets.
    evaluate_in_relay(view, answer_script(document, read_head.error_id, invoke_error_from_text(unreadable->reason)));
    return;
  }
  auto& message = std::get<FallbackMessage>(read);
  const CallIds ids{message.callback_id, message.error_id};
  auto answer_page = [held = keep(view), document = document, ids](const InvokeAnswer& answer) {
    bool ok = answer.kind == InvokeAnswer::Kind::Ok;
    evaluate_in_relay(held.get(), answer_script(document, ok ? ids.callback : ids.error, answer));
  };
  // As over the protocol, only the shell's own pages' calls are kept in the
  // ledger: another page's are answered by the access list.
  if (own_page && !attached.calls->receive(ids, answer_page)) return;
  CommandRequest command = command_request(std::move(message), std::move(page), attached);
  std::shared_ptr<CallLedger> calls = own_page ? attached.calls : nullptr;
  command.answer = AnswerChannel(finished_on_main_loop([answer_page, calls, ids](InvokeAnswer answer) {
    answer_page(answer);
    if (calls) calls->answered(ids, answer);
  }));
  process(std::move(command), view);
}

// A call of a page the shell did not serve whose message was too large to be
// passed on: judged by its command against the access list, with the page's
// address as its origin. It is refused with the access list's text, or, when
// granted, with the size it may not exceed; it never runs without its
// arguments.
void BridgeHost::answer_remote_head(const AttachedView& attached, const std::string& command,
                                    std::uint32_t error_id, const std::string& page, const std::string& document) {
  CommandAdmission admission =
      admit_command(*routing_.authority, command, attached.window_label, attached.webview_label, page);
  const std::string text = admission.admitted() ? remote_message_too_large_text() : admission.refusal;
  evaluate_in_relay(attached.view, answer_script(document, error_id, invoke_error_from_text(text)));
}

}  // namespace tarnel
