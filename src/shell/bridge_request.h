#pragma once
// Reading a page call that arrived over the bridge's "ipc" protocol, and the
// HTTP answers sent back. Plain data in and out: the web view glue copies the
// request into a ProtocolRequest and the ProtocolAnswer back into its answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/command_request.h"

namespace tarnel {

// Header names shared with the page script (bridge_script.js). HTTP header
// names compare without regard to case.
inline constexpr const char* kInvokeKeyHeader = "Tarnel-Invoke-Key";
inline constexpr const char* kCallbackIdHeader = "Tarnel-Callback";
inline constexpr const char* kErrorIdHeader = "Tarnel-Error";
inline constexpr const char* kInvokeStatusHeader = "Tarnel-Invoke-Status";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProtocolRequest {
  std::string method;
  std::string url;  // the full address, query included
  HeaderList headers;
  std::vector<std::uint8_t> body;
  bool has_webview = true;  // false when the request cannot be tied to a web view
};

struct ProtocolAnswer {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// Everything a well-formed request carries for the call.
struct ProtocolCall {
  std::string command;
  InvokeArgs args;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string invoke_key;
  std::string page_url;  // from the Origin header
  HeaderList headers;
};

// The largest request body the bridge takes: 160 MiB, room for a 40 MiB
// print stream written as JSON digits (at most four characters a byte), far
// above any receipt or invoice, and low enough that one request cannot push a
// till with 4 GB out of memory. A larger body is refused with a 500 answer,
// from its Content-Length before it is read when the request names one, and
// otherwise as soon as reading passes the size.
inline constexpr std::size_t kLargestRequestBody = 160u * 1024u * 1024u;
// The texts of bodies that are refused without being read.
std::string request_too_large_text();
inline constexpr const char* kUnreadableBodyText = "the request body cannot be read";

// A request whose headers make a well-formed call; its body is still unread.
struct ProtocolHead {
  ProtocolCall call;  // args not read yet, headers not copied (the caller
                      // moves them in: a page may send very large ones)
  bool bytes_body = false;  // application/octet-stream rather than JSON
  // From Content-Length, when the request names its size.
  std::optional<std::uint64_t> body_size;
};

// Reads everything of a request but its body, in this order: method (OPTIONS
// answered, anything but POST refused with 405), web view, then the call's
// headers, the content type and the size named by Content-Length; the first
// malformed part gives the 500 answer with its reason.
std::variant<ProtocolHead, ProtocolAnswer> read_protocol_head(const ProtocolRequest& request);
// Reads the body into the call's arguments; the 500 answer when it is too
// large or no valid JSON.
std::optional<ProtocolAnswer> read_protocol_body(ProtocolHead& head, std::vector<std::uint8_t> body);
// The 500 answer with a reason text.
ProtocolAnswer refusal_answer(std::string text);

// Both steps on a request that holds its body.
std::variant<ProtocolCall, ProtocolAnswer> read_protocol_request(const ProtocolRequest& request);

// The HTTP form of a call's answer: always status 200, the answer-status
// header telling success from error.
ProtocolAnswer protocol_answer(const InvokeAnswer& answer);

// Case-insensitive lookup; the first header of that name.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// Helpers the fallback message reader shares.
// Syntax check of an absolute URL ("scheme:rest", with a host for the
// hierarchical web schemes).
bool is_valid_url(std::string_view text);
std::string percent_decode(std::string_view text);

}  // namespace tarnel
