/*
 * Tests the shell's bridge between a web page and native commands. It covers reading a
 * custom-protocol request into a call or a refusal answer, and encoding answers with their status
 * header. It also covers reading the JSON fallback message and the scripts that carry answers back
 * to a document. Routing is tested through the key check, the command authority, components and
 * the application handler, along with wrong-key report throttling and bridge-script rendering.
 * Protocol tests copy good_request and change one thing at a time, while the ProcessCall fixture
 * wires a BridgeRouting to a fake "app" component and a recording answer channel.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "shell/bridge.h"
#include "shell/bridge_message.h"
#include "shell/bridge_request.h"
#include "shell/bridge_script.h"
#include "shell/os_name.h"
#include "shell/permission_catalogue.h"

namespace tarnel {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a request that read_protocol_request accepts as a call: a POST with a JSON body, callback
// id 7 and an error id at the top of the unsigned 32-bit range (4294967295). Every test copies it
// and breaks or changes one part.
ProtocolRequest good_request() {
  ProtocolRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/read_scale";
  // Header order matters: ReadsAWellFormedCall replaces entries 0 and 1 by index, so Content-Type
  // and the invoke key must stay first.
  r.headers = {{"Content-Type", "application/json"},
               {"Tarnel-Invoke-Key", "k3y!k3y!k3y!k3y!k3y!"},
               {"Origin", "tarnel://localhost"},
               {"Tarnel-Callback", "7"},
               {"Tarnel-Error", "4294967295"}};
  std::string body = R"({"port":"/dev/ttyS0","baud":9600})";
  r.body.assign(body.begin(), body.end());
  return r;
}

// Removes every header whose name equals `name` exactly, then appends the new value if one is
// given. Passing nullopt deletes the header, and a replaced header moves to the end of the list.
void set_header(ProtocolRequest& r, const std::string& name, std::optional<std::string> value) {
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  if (value) r.headers.emplace_back(name, *value);
}

// Returns null when the answer lacks the header. Tests look up the same answers as "content-type"
// and "Content-Type", so find_header is expected to match names regardless of case.
const std::string* header(const ProtocolAnswer& a, std::string_view name) { return find_header(a.headers, name); }

// One refusal row. `what` labels the SCOPED_TRACE, `change` breaks good_request, and `status` and
// `body` are the answer expected from read_protocol_request.
struct MalformedCase {
  const char* what;
  std::function<void(ProtocolRequest&)> change;
  int status;
  std::string body;  // exact, or a prefix when it ends with "…"
};

// The rows follow the order in which the reader checks the request: method, web view, command
// name, content type, key, origin, callback id, error id, then body. Rows that break two things
// pin which refusal wins.
TEST(ProtocolRequest, RefusesMalformedRequestsInOrderWithTheirTexts) {
  // Both helpers return closures that capture their arguments by value, so each row owns its
  // strings after the helper returns.
  auto body = [](std::string text) { return [text](ProtocolRequest& r) { r.body.assign(text.begin(), text.end()); }; };
  auto hdr = [](std::string name, std::optional<std::string> value) {
    return [name, value](ProtocolRequest& r) { set_header(r, name, value); };
  };
  const std::vector<MalformedCase> cases = {
      {"GET", [](ProtocolRequest& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed"},
      {"lower-case post", [](ProtocolRequest& r) { r.method = "post"; }, 405, "only POST and OPTIONS are allowed"},
      {"GET without a web view is still 405",
       [](ProtocolRequest& r) {
         // GET with no web view still gets 405 and not 500, so the method is judged before the web
         // view is looked for.
         r.method = "GET";
         r.has_webview = false;
       },
       405, "only POST and OPTIONS are allowed"},
      {"no web view", [](ProtocolRequest& r) { r.has_webview = false; }, 500, "failed to acquire webview reference"},
      {"command not UTF-8", [](ProtocolRequest& r) { r.url = "ipc://localhost/read%FFscale"; }, 500,
       "command name is not valid UTF-8"},
      {"no content type", hdr("Content-Type", std::nullopt), 500, "unknown content type"},
      {"content type not a media type", hdr("Content-Type", "json"), 500, "unknown content type"},
      {"content type with a broken parameter", hdr("Content-Type", "application/json; charset"), 500,
       "unknown content type"},
      {"content type before the key",
       [](ProtocolRequest& r) {
         // "a b" is not a media type, and the key is also removed, yet the content-type text is
         // the one reported.
         set_header(r, "Content-Type", "a b");
         set_header(r, "Tarnel-Invoke-Key", std::nullopt);
       },
       500, "unknown content type"},
      {"no key", hdr("Tarnel-Invoke-Key", std::nullopt), 500, "missing Tarnel-Invoke-Key header"},
      {"key not text", hdr("Tarnel-Invoke-Key", "k\x01y"), 500, "Tarnel-Invoke-Key header value must be a string"},
      {"no origin", hdr("Origin", std::nullopt), 500, "missing Origin header"},
      {"origin not text", hdr("Origin", "tarnel://l\xc3\xa9"), 500, "Origin header value must be a string"},
      {"opaque origin", hdr("Origin", "null"), 500, "Origin header is not a valid URL"},
      {"origin without host", hdr("Origin", "http://"), 500, "Origin header is not a valid URL"},
      {"origin before the ids",
       [](ProtocolRequest& r) {
         // An opaque origin wins over the missing callback id, so the origin is checked before the
         // ids.
         set_header(r, "Origin", "null");
         set_header(r, "Tarnel-Callback", std::nullopt);
       },
       500, "Origin header is not a valid URL"},
      {"no callback id", hdr("Tarnel-Callback", std::nullopt), 500, "missing Tarnel-Callback header"},
      {"callback id not text", hdr("Tarnel-Callback", "1\x7f"), 500, "Tarnel-Callback header value must be a string"},
      {"callback id not a number", hdr("Tarnel-Callback", "12a"), 500,
       "Tarnel-Callback header value is not a decimal number"},
      {"callback id past 32 bits", hdr("Tarnel-Callback", "4294967296"), 500,
       "Tarnel-Callback header value is not a decimal number"},
      {"empty error id", hdr("Tarnel-Error", ""), 500, "Tarnel-Error header value is not a decimal number"},
      {"negative error id", hdr("Tarnel-Error", "-1"), 500, "Tarnel-Error header value is not a decimal number"},
      {"no error id", hdr("Tarnel-Error", std::nullopt), 500, "missing Tarnel-Error header"},
      {"bad JSON", body("{\"port\":"), 500, "[json.exception.parse_error…"},
      {"other content type", hdr("Content-Type", "text/plain;charset=UTF-8"), 500,
       "content type text/plain;charset=UTF-8 is not implemented"},
  };
  // Each row starts from a fresh good request, so one row's change never leaks into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProtocolRequest r = good_request();
    c.change(r);
    auto read = read_protocol_request(r);
    ASSERT_TRUE(std::holds_alternative<ProtocolAnswer>(read));
    const auto& answer = std::get<ProtocolAnswer>(read);
    EXPECT_EQ(answer.status, c.status);
    // "…" is three bytes in UTF-8, so its byte length is cut off, not one character.
    // "[json.exception.parse_error…" becomes the prefix "[json.exception.parse_error".
    if (c.body.ends_with("…")) {
      EXPECT_THAT(answer.body, StartsWith(c.body.substr(0, c.body.size() - std::string("…").size())));
    } else {
      EXPECT_EQ(answer.body, c.body);
    }
    // Every refusal, whatever its status, is plain text and allows any origin.
    ASSERT_NE(header(answer, "content-type"), nullptr);
    EXPECT_EQ(*header(answer, "content-type"), "text/plain");
    ASSERT_NE(header(answer, "access-control-allow-origin"), nullptr);
    EXPECT_EQ(*header(answer, "access-control-allow-origin"), "*");
  }
}

// A preflight is answered before anything else is read. There is no web view and no header at all,
// yet it gets 200 with an empty body, and the status header is exposed so page script can read it.
TEST(ProtocolRequest, AnswersThePreflightWithEmptyBodyAndNoContentType) {
  ProtocolRequest r;
  r.method = "OPTIONS";
  r.has_webview = false;
  auto answer = std::get<ProtocolAnswer>(read_protocol_request(r));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(header(answer, "Content-Type"), nullptr);
  EXPECT_EQ(*header(answer, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(*header(answer, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(*header(answer, "Access-Control-Expose-Headers"), kInvokeStatusHeader);
}

// A well-formed call where the path is percent-decoded ("plugin%3Aapp%7Cversion" becomes
// "plugin:app|version") and the query and fragment are dropped. Header names and the media type
// match regardless of case, and unknown headers are passed through on the call.
TEST(ProtocolRequest, ReadsAWellFormedCall) {
  ProtocolRequest r = good_request();
  r.url = "ipc://localhost/plugin%3Aapp%7Cversion?ignored=1#frag";
  // A lower-case header name, a mixed-case media type, a space before ';' and a quoted charset
  // must all still read as JSON.
  r.headers[0] = {"content-type", "Application/JSON ; charset=\"utf-8\""};
  r.headers[1].first = "TARNEL-INVOKE-KEY";
  r.headers.emplace_back("X-Extra", "yes");
  auto call = std::get<ProtocolCall>(read_protocol_request(r));
  EXPECT_EQ(call.command, "plugin:app|version");
  EXPECT_EQ(call.invoke_key, "k3y!k3y!k3y!k3y!k3y!");
  EXPECT_EQ(call.page_url, "tarnel://localhost");
  EXPECT_EQ(call.callback_id, 7u);
  EXPECT_EQ(call.error_id, 4294967295u);
  EXPECT_EQ(call.args.json(), json({{"port", "/dev/ttyS0"}, {"baud", 9600}}));
  EXPECT_EQ(*find_header(call.headers, "x-extra"), "yes");
}

// An empty JSON body reads as an empty object rather than a parse error. An octet-stream body is
// kept as raw bytes, 0x00 and 0xff included, and an empty one gives an empty vector.
TEST(ProtocolRequest, BodyFormsFollowTheContentType) {
  ProtocolRequest empty_json = good_request();
  empty_json.body.clear();
  EXPECT_EQ(std::get<ProtocolCall>(read_protocol_request(empty_json)).args.json(), json::object());

  ProtocolRequest bytes = good_request();
  set_header(bytes, "Content-Type", "application/octet-stream");
  bytes.body = {0x1b, 0x40, 0x00, 0xff};
  auto args = std::get<ProtocolCall>(read_protocol_request(bytes)).args;
  EXPECT_EQ(args.bytes(), (std::vector<std::uint8_t>{0x1b, 0x40, 0x00, 0xff}));

  ProtocolRequest empty_bytes = bytes;
  empty_bytes.body.clear();
  EXPECT_TRUE(std::get<ProtocolCall>(read_protocol_request(empty_bytes)).args.bytes().empty());
}

// The size cap: a named size over it is refused from the headers alone, a
// body over it when read; both with the same 500 text.
TEST(ProtocolRequest, BodiesOverTheLargestSizeAreRefused) {
  // The refusal text names the cap in bytes, the same figure as kLargestRequestBody.
  EXPECT_EQ(request_too_large_text(), "the request body is larger than 167772160 bytes");
  // Content-Length cases. Exactly the cap passes and one byte more is refused. Padding spaces are
  // trimmed and the value is still refused. A value past 64 bits (18446744073709551616) and "x"
  // are not treated as a size, so the head still reads.
  for (auto [length, refused] : std::initializer_list<std::pair<const char*, bool>>{
           {"167772160", false}, {"167772161", true}, {" 99999999999 ", true}, {"18446744073709551616", false}, {"x", false}}) {
    SCOPED_TRACE(length);
    ProtocolRequest r = good_request();
    r.headers.emplace_back("Content-Length", length);
    auto head = read_protocol_head(r);
    if (refused) {
      const auto& answer = std::get<ProtocolAnswer>(head);
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(answer.body, request_too_large_text());
    } else {
      EXPECT_TRUE(std::holds_alternative<ProtocolHead>(head));
    }
  }
  // A malformed header is still named before the size.
  ProtocolRequest no_callback = good_request();
  // With both a missing callback id and an oversized Content-Length, the header fault is named, so
  // the size check follows the header checks.
  set_header(no_callback, "Tarnel-Callback", std::nullopt);
  no_callback.headers.emplace_back("Content-Length", "99999999999");
  EXPECT_EQ(std::get<ProtocolAnswer>(read_protocol_head(no_callback)).body, "missing Tarnel-Callback header");

  ProtocolRequest bytes = good_request();
  set_header(bytes, "Content-Type", "application/octet-stream");
  // Without a Content-Length the head names no size, and the body is judged only when
  // read_protocol_body is given it.
  auto head = std::get<ProtocolHead>(read_protocol_head(bytes));
  EXPECT_TRUE(head.bytes_body);
  EXPECT_FALSE(head.body_size);
  // read_protocol_body returns an answer only on refusal, and nothing on success.
  auto refused = read_protocol_body(head, std::vector<std::uint8_t>(kLargestRequestBody + 1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, request_too_large_text());
  EXPECT_FALSE(read_protocol_body(head, std::vector<std::uint8_t>(kLargestRequestBody)));
  // A body accepted by read_protocol_body is stored in head.call.args, so the head is filled in
  // place and not copied.
  EXPECT_EQ(head.call.args.bytes().size(), kLargestRequestBody);
}

// Success and failure both answer 200 and are told apart by the invoke status header ("ok" or
// "error"). JSON values are dumped compactly, an error is a JSON string, and bytes are sent raw as
// octet-stream.
TEST(ProtocolAnswer, SuccessAndErrorBothAnswer200AndDifferOnlyInTheStatusHeader) {
  auto ok = protocol_answer(InvokeAnswer::ok_value(json::array({1, 2})));
  auto error = protocol_answer(invoke_error_from_text("Command list_printer not found"));
  auto bytes = protocol_answer(InvokeAnswer::ok_bytes({1, 2, 3}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(ok.body, "[1,2]");
  EXPECT_EQ(error.body, "\"Command list_printer not found\"");
  EXPECT_EQ(*header(ok, kInvokeStatusHeader), "ok");
  EXPECT_EQ(*header(error, kInvokeStatusHeader), "error");
  EXPECT_EQ(*header(ok, "Content-Type"), "application/json");
  EXPECT_EQ(*header(error, "Content-Type"), "application/json");
  EXPECT_EQ(*header(bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string("\x01\x02\x03"));
  for (const auto* a : {&ok, &error, &bytes}) {
    EXPECT_EQ(*header(*a, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*header(*a, "Access-Control-Expose-Headers"), kInvokeStatusHeader);
  }
}

// is_valid_url wants an absolute address with a scheme that starts with a letter. "about:blank"
// passes with no authority, while an empty host, a space in the host, a port of 99999 and a port
// with a letter are refused.
TEST(UrlSyntax, AcceptsAbsoluteAddressesOnly) {
  for (const char* good : {"tarnel://localhost", "http://127.0.0.1:8080", "https://[::1]:443/x", "ipc://localhost/",
                           "about:blank", "http://user@host"}) {
    EXPECT_TRUE(is_valid_url(good)) << good;
  }
  for (const char* bad : {"", "null", "localhost", "://x", "http://", "http://host:99999", "http://ho st",
                          "1http://x", "http://host:8a"}) {
    EXPECT_FALSE(is_valid_url(bad)) << bad;
  }
}

// ---- the fallback message ----

std::string message_text(json overrides, std::initializer_list<const char*> remove = {}) {
  // A message that reads cleanly. `overrides` replace or add top-level members, `remove` erases
  // them afterwards, and the result is dumped as compact JSON.
  json m = {{"cmd", "print_raw"},
            {"callback", 1},
            {"error", 2},
            {"payload", {{"kind", "network"}}},
            {"options", {{"headers", json::object()}, {"customProtocolIpcBlocked", true}}},
            {"invokeKey", "key"}};
  // Overrides are applied before removals, so a key named in both ends up absent.
  for (const auto& [k, v] : overrides.items()) m[k] = v;
  for (const char* k : remove) m.erase(k);
  return m.dump();
}

// The head's reasons come from read_message_head as well; the rest only when
// the whole message is read (its head reads fine).
TEST(FallbackMessage, UnreadableMessagesGiveTheirReason) {
  // `in_head` marks the reasons read_message_head also gives. For the other rows the head must
  // read fine, and only the full read refuses.
  struct Case {
    std::string text;
    std::string reason;  // a prefix
    bool in_head;
  };
  // Ids must be whole numbers from 0 to 4294967295, so -1, 2^32, 1.5, a string and an object are
  // all refused. The options shape and the bytes payload are checked only by the full read.
  const std::vector<Case> cases = {
      {"", "[json.exception.parse_error", true},
      {"{\"cmd\":", "[json.exception.parse_error", true},
      {"[1]", "message is not a JSON object", true},
      {"\"text\"", "message is not a JSON object", true},
      {"[1", "[json.exception.parse_error", true},
      {message_text({}, {"cmd"}), "missing `cmd`", true},
      {message_text({{"cmd", 5}}), "`cmd` must be a string", true},
      {message_text({}, {"callback"}), "missing `callback`", true},
      {message_text({{"callback", -1}}), "`callback` must be an unsigned 32-bit number", true},
      {message_text({{"callback", 4294967296ull}}), "`callback` must be an unsigned 32-bit number", true},
      {message_text({{"callback", 1.5}}), "`callback` must be an unsigned 32-bit number", true},
      {message_text({{"error", "2"}}), "`error` must be an unsigned 32-bit number", true},
      {message_text({{"error", {{"n", 2}}}}), "`error` must be an unsigned 32-bit number", true},
      {message_text({}, {"payload"}), "missing `payload`", true},
      {message_text({{"options", "x"}}), "`options` must be an object", false},
      {message_text({{"options", {{"headers", {1, 2}}}}}), "`options.headers` must be an object", false},
      {message_text({{"options", {{"headers", {{"X-A", 1}}}}}}), "header `X-A` must be a string", false},
      {message_text({{"options", {{"customProtocolIpcBlocked", "yes"}}}}),
       "`options.customProtocolIpcBlocked` must be a boolean", false},
      {message_text({}, {"invokeKey"}), "missing `invokeKey`", true},
      {message_text({{"invokeKey", nullptr}}), "`invokeKey` must be a string", true},
      {message_text({{"options", {{"headers", {{"Content-Type", "application/octet-stream"}}}}}}),
       "a bytes `payload` must be an array of numbers 0 to 255", false},
      {message_text({{"payload", {1, 256}}, {"options", {{"headers", {{"Content-Type", "application/octet-stream"}}}}}}),
       "a bytes `payload` must be an array of numbers 0 to 255", false},
  };
  // Each text must fail the full read with the given prefix. The head read must fail with the same
  // prefix when `in_head`, and succeed otherwise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_fallback_message(c.text);
    ASSERT_TRUE(std::holds_alternative<UnreadableMessage>(read));
    EXPECT_THAT(std::get<UnreadableMessage>(read).reason, StartsWith(c.reason));
    auto head = read_message_head(c.text);
    if (c.in_head) {
      ASSERT_TRUE(std::holds_alternative<UnreadableMessage>(head));
      EXPECT_THAT(std::get<UnreadableMessage>(head).reason, StartsWith(c.reason));
    } else {
      EXPECT_TRUE(std::holds_alternative<MessageHead>(head));
    }
  }
}

// A payload is read as a protocol body of the same text would be: the same
// budget of values, so the same refusal text, whatever the rest of the
// message holds, one value over the budget as well as far over it.
TEST(FallbackMessage, APayloadIsJudgedAsTheSameProtocolBodyWouldBe) {
  // Builds "[{},{},…]" with `count` empty objects, so only the number of values changes between
  // runs.
  auto objects = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text + "]";
  };
  // Sends the same text as a protocol body and returns its refusal text, or "read" when accepted.
  // This makes the protocol reader the oracle, so the test needs no knowledge of the limit itself.
  auto protocol_text = [](const std::string& body) {
    ProtocolRequest r = good_request();
    r.body.assign(body.begin(), body.end());
    auto read = read_protocol_request(r);
    return std::holds_alternative<ProtocolAnswer>(read) ? std::get<ProtocolAnswer>(read).body : std::string("read");
  };
  // The space around the colon before the payload checks that spacing in the envelope does not
  // change how the payload is found.
  const std::string envelope_head = R"({"cmd":"print_raw","callback":1,"error":2,"options":{"headers":{"X-A":"b"}},"payload" : )";
  // The payload is read the same way in two envelopes. The second puts an earlier empty payload
  // and the key first, so the later, large payload is the one that must count.
  for (std::size_t count : {std::size_t{16384}, std::size_t{16385}, std::size_t{1000000}}) {
    SCOPED_TRACE(count);
    const std::string payload = objects(count);
    for (const std::string& text : {envelope_head + payload + R"(,"invokeKey":"k"})",
                                    R"({"payload":[],"invokeKey":"k",)" + envelope_head.substr(1) + payload + "}"}) {
      auto read = read_fallback_message(text);
      // When the protocol reader accepts the payload, the message must read with `count` elements.
      // Otherwise it must carry exactly the protocol's refusal text.
      if (protocol_text(payload) == "read") {
        ASSERT_TRUE(std::holds_alternative<FallbackMessage>(read));
        EXPECT_EQ(std::get<FallbackMessage>(read).args.json().size(), count);
      } else {
        ASSERT_TRUE(std::holds_alternative<UnreadableMessage>(read));
        EXPECT_EQ(std::get<UnreadableMessage>(read).reason, protocol_text(payload));
      }
    }
  }
  // A member name with an escape is still the payload.
  auto escaped = read_fallback_message(R"({"cmd":"a","callback":1,"error":2,"p\u0061yload":[1,2],"invokeKey":"k"})");
  ASSERT_TRUE(std::holds_alternative<FallbackMessage>(escaped));
  EXPECT_EQ(std::get<FallbackMessage>(escaped).args.json(), json({1, 2}));
}

// A message read by spending its text (its largest plain string then keeps
// the text's bytes) reads as the same text read from a copy, value or
// refusal alike.
TEST(FallbackMessage, SpendingTheTextReadsTheSameMessage) {
  // A 2 MiB run of 'x'. The persian string mixes a two-byte letter, a four-byte emoji and an ASCII
  // letter, so its plain text spans multi-byte UTF-8 sequences.
  const std::string large(2 * 1024 * 1024, 'x');
  std::string persian;
  while (persian.size() < 1024 * 1024 + 7) persian += "ش😀a";
  // The mark names the payload's size, which holds the mark's digits.
  std::string marked_by_the_page;
  // Finds the digit count d at which the payload's whole size, which holds d digits, itself has d
  // digits. The wrapper is 35 bytes, so the size is 2097187 + d. Counts 1 to 6 give 7-digit sizes,
  // so d = 7 and the mark reads 2097194, which is exactly the payload's length.
  for (std::size_t digits = 1; marked_by_the_page.empty(); ++digits) {
    const std::size_t size = large.size() + std::string(R"(["","\u0000tarnel-in-place-\u0000"])").size() + digits;
    if (std::to_string(size).size() == digits) {
      marked_by_the_page = "[\"" + large + R"(","\u0000tarnel-in-place-)" + std::to_string(size) + R"(\u0000"])";
    }
  }
  // Each payload is read once from a copy and once in place. The set covers large plain strings at
  // the top, nested and repeated; strings that are not plain; a page-written copy of the reader's
  // mark; and malformed or over-budget arrays.
  const std::string payloads[] = {
      "\"" + large + "\"",
      R"({"text":")" + persian + R"(","other":"short","n":[1,2,{"deep":")" + large + R"("}]})",
      R"([")" + large.substr(0, 1500000) + R"(",")" + large + R"(",")" + large.substr(0, 1500000) + R"("])",
      // Not plain: an escape, a control character, broken UTF-8.
      "\"" + large + "\\n\"",
      "[\"" + large + "\t\"]",
      "[\"" + large + "\xff\"]",
      // What the reading marks the string's place with, written by the page.
      marked_by_the_page,
      // Malformed around it, and more values than its size allows.
      "[\"" + large + "\",]",
      "[\"" + large + "\"",
      "[\"" + large + "\"" + [] {
        std::string many;
        for (int i = 0; i < 20000; ++i) many += ",{}";
        return many;
      }() + "]",
  };
  for (const std::string& payload : payloads) {
    // Payloads run to megabytes, so only their last 40 bytes label a failure.
    SCOPED_TRACE(payload.substr(payload.size() - 40));
    std::string text = R"({"cmd":"print_raw","callback":1,"error":2,"payload":)" + payload + R"(,"invokeKey":"k"})";
    auto copied = read_fallback_message(std::string_view(text));
    // The in-place reader takes the text by move, so `text` must not be read after this line. The
    // copied read must come first.
    auto spent = read_fallback_message_in_place(std::move(text));
    // Both reads must give the same alternative before their contents are compared.
    ASSERT_EQ(spent.index(), copied.index());
    if (auto* message = std::get_if<FallbackMessage>(&copied)) {
      auto& other = std::get<FallbackMessage>(spent);
      // Compared through EXPECT_TRUE so a failure does not print megabyte-sized values.
      EXPECT_TRUE(other.args.json() == message->args.json());
      EXPECT_EQ(other.command, "print_raw");
      EXPECT_EQ(other.invoke_key, "k");
    } else {
      EXPECT_EQ(std::get<UnreadableMessage>(spent).reason, std::get<UnreadableMessage>(copied).reason);
    }
  }
}

// The head is the top object's own members, the last of a repeated one
// counting; nothing inside the payload or elsewhere stands for them.
TEST(FallbackMessage, TheHeadIsReadFromTheTopObjectAlone) {
  // Nested objects hold members named cmd, invokeKey, callback and error with wrong types, and
  // none of them may be read. At the top, callback appears as 7 then 8, error as [9] then
  // 4294967295, and invokeKey as null then "k". The last value counts, and the earlier bad ones
  // are not refused.
  const std::string text = R"({"payload":{"cmd":5,"invokeKey":1,"callback":"x"},"cmd":"a","options":{"cmd":[]},)"
                           R"("callback":7,"callback":8,"error":[9],"error":4294967295,"invokeKey":null,"invokeKey":"k",)"
                           R"("other":{"error":-1}})";
  auto head = std::get<MessageHead>(read_message_head(text));
  EXPECT_EQ(head.command, "a");
  EXPECT_EQ(head.callback_id, 8u);
  EXPECT_EQ(head.error_id, 4294967295u);
  EXPECT_EQ(head.invoke_key, "k");
  // The full reader must agree with the head on all four members.
  auto whole = std::get<FallbackMessage>(read_fallback_message(text));
  EXPECT_EQ(whole.command, head.command);
  EXPECT_EQ(whole.callback_id, head.callback_id);
  EXPECT_EQ(whole.error_id, head.error_id);
  EXPECT_EQ(whole.invoke_key, head.invoke_key);
}

// Size first, before the text is looked at; a payload that is no valid
// argument value (a million objects) still gives its head.
TEST(FallbackMessage, TheHeadChecksTheSizeFirstAndBuildsNoPayload) {
  // Spaces alone are no valid JSON. One byte over the cap still gives the size text, which shows
  // the size is checked before any parse. At exactly the cap, the parse error shows.
  std::string large(kLargestRequestBody + 1, ' ');
  EXPECT_EQ(std::get<UnreadableMessage>(read_message_head(large)).reason, request_too_large_text());
  large.resize(kLargestRequestBody);
  EXPECT_THAT(std::get<UnreadableMessage>(read_message_head(large)).reason, StartsWith("[json.exception.parse_error"));
  // A million-object payload that would fail as an argument value. The head still reads, and its
  // key "wrong" comes back as written, so the head reader does not judge the key.
  std::string many = R"({"cmd":"print_raw","callback":1,"error":2,"invokeKey":"wrong","payload":[)";
  for (int i = 0; i < 1000000; ++i) many += i ? ",{}" : "{}";
  many += "]}";
  auto head = std::get<MessageHead>(read_message_head(many));
  EXPECT_EQ(head.invoke_key, "wrong");
}

// A null `options` counts as no options: not blocked and no headers. A bytes payload is chosen by
// an octet-stream Content-Type matched regardless of case in both the name and the value.
TEST(FallbackMessage, ReadsItsSixMembers) {
  auto m = std::get<FallbackMessage>(read_fallback_message(
      message_text({{"options", {{"headers", {{"X-A", "b"}}}, {"customProtocolIpcBlocked", true}}}})));
  EXPECT_EQ(m.command, "print_raw");
  EXPECT_EQ(m.callback_id, 1u);
  EXPECT_EQ(m.error_id, 2u);
  EXPECT_EQ(m.args.json(), json({{"kind", "network"}}));
  EXPECT_EQ(m.invoke_key, "key");
  EXPECT_TRUE(m.custom_protocol_blocked);
  EXPECT_EQ(m.headers, (HeaderList{{"X-A", "b"}}));

  auto no_options = std::get<FallbackMessage>(read_fallback_message(message_text({{"options", nullptr}})));
  EXPECT_FALSE(no_options.custom_protocol_blocked);
  EXPECT_TRUE(no_options.headers.empty());

  auto bytes = std::get<FallbackMessage>(read_fallback_message(message_text(
      {{"payload", {0, 27, 255}}, {"options", {{"headers", {{"content-type", "Application/Octet-Stream"}}}}}})));
  EXPECT_EQ(bytes.args.bytes(), (std::vector<std::uint8_t>{0, 27, 255}));
}

TEST(FallbackMessage, AnswerScriptsHandTheValueToTheRelayForTheirDocument) {
  // The second argument is "kind:id:body" quoted as a JSON string. "j" carries JSON and "b"
  // carries bytes as a JSON array of numbers. An error is a JSON string body, so its quotes are
  // escaped twice and "</script>" passes unchanged.
  EXPECT_EQ(answer_script("d-1", 42, InvokeAnswer::ok_value(nullptr)), "window.tarnelRelay.deliver(\"d-1\", \"j:42:null\");");
  EXPECT_EQ(answer_script("d-1", 4294967295u, invoke_error_from_text("a \"b\" </script>")),
            "window.tarnelRelay.deliver(\"d-1\", \"j:4294967295:\\\"a \\\\\\\"b\\\\\\\" </script>\\\"\");");
  EXPECT_EQ(answer_script("d-1", 1, InvokeAnswer::ok_bytes({1, 2})), "window.tarnelRelay.deliver(\"d-1\", \"b:1:[1,2]\");");
  // Reasons may quote broken input, and a document name is the page's to
  // give: the script stays valid ASCII text.
  EXPECT_EQ(console_error_script("\"); x(\"", "bad \xff byte\n\u0645"),
            "window.tarnelRelay.deliver(\"\\\"); x(\\\"\", \"e:0:bad \\ufffd byte\\n\\u0645\");");
}

// ---- processing a call ----

struct Recorder {
  // Every answer sent through any channel from this recorder, in arrival order.
  std::vector<InvokeAnswer> answers;
  AnswerChannel channel() {
    // The channel captures `this`, so the recorder must outlive every request holding one. As a
    // fixture member, it does.
    return AnswerChannel([this](InvokeAnswer a) { answers.push_back(std::move(a)); });
  }
  // Expects exactly one answer of Error kind and returns its decoded JSON string. "<no answer>"
  // keeps indexing safe when none arrived.
  std::string only_error() const {
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return "<no answer>";
    EXPECT_EQ(answers[0].kind, InvokeAnswer::Kind::Error);
    return json::parse(std::get<std::string>(answers[0].body)).get<std::string>();
  }
};

// A component named at construction. It records each (command, request.command) pair it is
// offered, answers only "version" with "1.0.0", and returns false to decline everything else.
class FakeComponent final : public Component {
 public:
  explicit FakeComponent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::optional<std::string> initialize(const nlohmann::json*, AppControl&) override { return std::nullopt; }
  bool handle(std::string_view command, CommandRequest request) override {
    seen.emplace_back(command, request.command);
    if (command != "version") return false;
    return_invoke_result(request, InvokeAnswer::ok_value("1.0.0"));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> seen;

 private:
  std::string name_;
};

class ProcessCall : public ::testing::Test {
 protected:
  // The routing uses a 20-character key and an authority built from the permission catalogue.
  // Component lookup finds only "app", the handler records each command and takes only
  // list_printers, and reports are collected as lines.
  ProcessCall() : authority_(make_authority()) {
    routing_.invoke_key = "01234567890123456789";
    // routing_ keeps a pointer to authority_, and both lambdas capture `this`, so the fixture must
    // stay where it was built.
    routing_.authority = &authority_;
    routing_.component = [this](std::string_view name) -> Component* { return name == "app" ? &app_ : nullptr; };
    routing_.handler = [this](CommandRequest request) {
      handled_.push_back(request.command);
      if (request.command != "list_printers") return false;
      return_invoke_result(request, InvokeAnswer::ok_value(json::array()));
      return true;
    };
    routing_.report = [this](std::string_view line) { report_.emplace_back(line); };
  }

  // Resolves the allowed-command tables and binds them to the permission catalogue into one
  // authority for process_call to consult.
  static CommandAuthority make_authority() {
    ResolvedAccessTables tables;
    tables.allowed_commands = build_allowed_commands();
    return build_command_authority(build_permission_catalogue(), std::move(tables));
  }

  // Defaults are the right key and a page on the app's own origin. Tests override the key or the
  // page to provoke refusals, and every answer lands in recorder_.
  CommandRequest call(std::string command, std::string key = "01234567890123456789",
                      std::string page = "tarnel://localhost/index.html") {
    CommandRequest r;
    r.command = std::move(command);
    r.invoke_key = std::move(key);
    r.page_url = std::move(page);
    r.window_label = "main";
    r.webview_label = "main";
    r.answer = recorder_.channel();
    return r;
  }

  CommandAuthority authority_;
  BridgeRouting routing_;
  FakeComponent app_{"app"};
  std::vector<std::string> handled_;
  std::vector<std::string> report_;
  Recorder recorder_;
};

TEST_F(ProcessCall, AWrongKeyRunsNothingAnswersNothingAndReportsOneLineWithoutEitherKey) {
  // The wrong keys are empty, one character short, differing in the last character, one character
  // long and unrelated. Each must be refused alike.
  for (std::string wrong : {"", "0123456789012345678", "01234567890123456788", "012345678901234567890", "x"}) {
    SCOPED_TRACE(wrong);
    report_.clear();
    process_call(routing_, call("list_printers", wrong));
    process_call(routing_, call("plugin:app|version", wrong));
    EXPECT_TRUE(handled_.empty());
    EXPECT_TRUE(app_.seen.empty());
    EXPECT_TRUE(recorder_.answers.empty());
    // Each of the two calls writes exactly one line, on a single line, with neither the expected
    // key nor the wrong key in it.
    ASSERT_EQ(report_.size(), 2u);
    for (const auto& line : report_) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find(routing_.invoke_key), std::string::npos);
      // An empty string is found in any line, so that search is skipped for the empty key.
      if (!wrong.empty()) EXPECT_EQ(line.find(wrong), std::string::npos);
    }
  }
}

// A flood of wrong-key calls writes a bounded number of lines: the first
// few as they come, then one a second that counts the calls it stands for.
TEST(WrongKeyReports, AFloodWritesFewLinesThatCountTheRest) {
  WrongKeyReports reports;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  // 10,000 calls spread over five seconds.
  for (int i = 0; i < 10000; ++i) {
    // Calls come every 500 µs, which spans five seconds for 10,000 calls.
    auto now = start + std::chrono::microseconds(i * 500);
    if (auto line = reports.line_for_call(now)) lines.push_back(*line);
  }
  // At least the burst comes through. After it, about one line a second follows, so five seconds
  // allow at most five more.
  ASSERT_GE(lines.size(), static_cast<std::size_t>(WrongKeyReports::kBurst));
  EXPECT_LE(lines.size(), static_cast<std::size_t>(WrongKeyReports::kBurst + 5));
  // Burst lines are the bare text. Later lines append " (and N …", where the six characters of "
  // (and " precede N.
  for (int i = 0; i < WrongKeyReports::kBurst; ++i) EXPECT_EQ(lines[i], kWrongInvokeKeyLine);
  // Each line stands for its own call, plus the N others it names.
  std::uint64_t counted = lines.size();
  for (std::size_t i = WrongKeyReports::kBurst; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], StartsWith(std::string(kWrongInvokeKeyLine) + " (and "));
    counted += std::stoull(lines[i].substr(std::string(kWrongInvokeKeyLine).size() + 6));
  }
  // After a quiet spell the burst is back.
  auto later = start + std::chrono::seconds(60);
  // After a quiet minute the next call is reported at once. Its N counts the flood calls no line
  // named yet, and the +1 is this call itself.
  auto line = reports.line_for_call(later);
  ASSERT_TRUE(line);
  counted += std::stoull(line->substr(std::string(kWrongInvokeKeyLine).size() + 6)) + 1;
  EXPECT_EQ(counted, 10001u);  // every call is counted by some line
  // That line opened a new burst, so kBurst−1 more bare lines follow at the same instant. The next
  // call is held back and gives nothing.
  for (int i = 1; i < WrongKeyReports::kBurst; ++i) EXPECT_EQ(reports.line_for_call(later), kWrongInvokeKeyLine);
  EXPECT_FALSE(reports.line_for_call(later));
}

// Each refusal quotes the command exactly as sent, and neither the handler nor any component sees
// it. The cases are a denied plugin command, a component name in the wrong case, a component with
// no command, and commands from a remote page.
TEST_F(ProcessCall, RefusedCallsFailWithTheAclTextAndReachNothing) {
  struct Case {
    const char* command;
    const char* page;
  };
  for (auto c : {Case{"plugin:process|exit", "tarnel://localhost/pos/"}, Case{"plugin:App|version", "tarnel://localhost/"},
                 Case{"plugin:app", "tarnel://localhost/"}, Case{"read_scale", "http://127.0.0.1:8123/remote.html"},
                 Case{"plugin:app|version", "http://127.0.0.1:8123/"}}) {
    SCOPED_TRACE(c.command);
    recorder_.answers.clear();
    process_call(routing_, call(c.command, routing_.invoke_key, c.page));
    EXPECT_EQ(recorder_.only_error(), std::string("Command ") + c.command + " not allowed by ACL");
  }
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(app_.seen.empty());
}

// The component gets its short name both as the `command` argument and as request.command. The
// answer body is JSON text, and the application handler is never consulted.
TEST_F(ProcessCall, RoutesComponentCommandsByTheirShortName) {
  process_call(routing_, call("plugin:app|version"));
  ASSERT_EQ(recorder_.answers.size(), 1u);
  EXPECT_EQ(recorder_.answers[0].kind, InvokeAnswer::Kind::Ok);
  EXPECT_EQ(std::get<std::string>(recorder_.answers[0].body), "\"1.0.0\"");
  ASSERT_EQ(app_.seen.size(), 1u);
  EXPECT_EQ(app_.seen[0], (std::pair<std::string, std::string>{"version", "version"}));
  EXPECT_TRUE(handled_.empty());
}

// Not-found texts quote the short command for component commands. Only the handler's own row
// reaches it, so a component command that nothing takes never falls through to the handler.
TEST_F(ProcessCall, AdmittedCommandsThatNothingTakesAreNotFound) {
  struct Case {
    const char* command;
    const char* text;
  };
  for (auto c : {Case{"plugin:app|name", "Command name not found"},         // the component declines
                 Case{"plugin:menu|new", "Command new not found"},          // no such component here
                 Case{"list_printer", "Command list_printer not found"},    // the handler declines
                 Case{"plugin:channel|fetch", "Command fetch not found"}}) {
    SCOPED_TRACE(c.command);
    recorder_.answers.clear();
    process_call(routing_, call(c.command));
    EXPECT_EQ(recorder_.only_error(), c.text);
  }
  EXPECT_EQ(handled_, (std::vector<std::string>{"list_printer"}));
}

// Commands without the component prefix go to the handler unsplit, and its answer reaches the
// channel.
TEST_F(ProcessCall, ApplicationCommandsGoToTheHandlerWithTheirFullText) {
  process_call(routing_, call("list_printers"));
  EXPECT_EQ(handled_, (std::vector<std::string>{"list_printers"}));
  ASSERT_EQ(recorder_.answers.size(), 1u);
  EXPECT_EQ(std::get<std::string>(recorder_.answers[0].body), "[]");
}

TEST(ComponentCommand, SplitsAtTheBars) {
  // Renders a split as "component/command", or "none" when the text is not a component command.
  auto split = [](std::string_view t) {
    auto c = split_component_command(t);
    return c ? std::string(c->component) + "/" + std::string(c->command) : std::string("none");
  };
  // Only an exact lower-case "plugin:" prefix counts. The component runs to the first bar, and the
  // command runs to the next bar or the end. With no bar the command is empty, and "a|b|c" keeps
  // only "b".
  EXPECT_EQ(split("plugin:app|version"), "app/version");
  EXPECT_EQ(split("plugin:app"), "app/");
  EXPECT_EQ(split("plugin:a|b|c"), "a/b");
  EXPECT_EQ(split("plugin:|"), "/");
  EXPECT_EQ(split("list_printers"), "none");
  EXPECT_EQ(split("Plugin:app|version"), "none");
}

TEST(BridgeScript, CarriesTheKeyOnceAndNoPlaceholder) {
  // The key holds characters that mean something in HTML, regular expressions and script. It must
  // appear once, quoted as a JSON string, and no "__TARNEL_" placeholder may remain.
  std::string script = render_bridge_script("ab<>cd%$#()[]{}@^!/*?", "linux");
  EXPECT_EQ(script.find("__TARNEL_"), std::string::npos);
  std::string quoted = json("ab<>cd%$#()[]{}@^!/*?").dump();
  auto at = script.find(quoted);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(script.find(quoted, at + 1), std::string::npos);
  EXPECT_THAT(script, HasSubstr(json(kInvokeStatusHeader).dump()));
}

TEST(BridgeScript, TellsThePageTheOperatingSystem) {
  EXPECT_THAT(render_bridge_script("k", "windows"), HasSubstr("const osName = \"windows\";"));
  // Expects operating_system_name() to give "linux" on the machine running the tests.
  EXPECT_THAT(render_bridge_script("k", operating_system_name()), HasSubstr("const osName = \"linux\";"));
}

}  // namespace
}  // namespace tarnel
