/*
 * Turns a page call sent as an HTTP request over the bridge protocol into a ProtocolCall, in two
 * steps. read_protocol_head checks the method, web view, command path, Content-Type, key, Origin
 * and both ids, answering the first bad part with a plain-text refusal. read_protocol_body then
 * fills the call's arguments from raw bytes or JSON. read_protocol_request runs both on a request
 * that already holds its body, copying the headers in between. protocol_answer turns a call's
 * result back into an answer whose status header tells success from error.
 */
#include "shell/bridge_request.h"
#include "shell/args_reader.h"
#include "shell/utf8.h"

#include <cctype>
#include <cstdint>

namespace tarnel {
namespace {

// Both are compared with the lower-case essence that media_type_essence builds, so they must stay
// lower-case.
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";

// Folds only A–Z, so UTF-8 bytes and the current locale never change the result.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names match when lengths are equal and each byte is equal after folding ASCII case:
// "content-type" matches "Content-Type".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, HTTP's optional whitespace; other control bytes stay and fail later
// checks.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// What an HTTP header value may hold to be read as text: visible ASCII,
// space and tab.
bool is_visible_text(std::string_view value) {
  for (unsigned char c : value) {
    // Tab is the only control byte allowed; DEL (0x7F) and every byte from 0x80 up, UTF-8
    // included, refuse the value.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The HTTP token set: letters, digits and these fifteen marks; separators such as '/', ';', '='
// and quotes are not included.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Returns 0 when `at` is at the end or on a non-token byte, and callers treat that as a missing
// part.
std::size_t token_length(std::string_view text, std::size_t at) {
  std::size_t n = at;
  while (n < text.size() && is_token_char(static_cast<unsigned char>(text[n]))) ++n;
  return n - at;
}

void skip_ows(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// "type/subtype" with optional "; name=value" parameters; the lower-case
// "type/subtype", or none when the text is no media type.
std::optional<std::string> media_type_essence(std::string_view text) {
  text = trim(text);
  std::size_t at = 0;
  std::size_t n = token_length(text, at);
  if (n == 0) return std::nullopt;
  at += n;
  if (at >= text.size() || text[at] != '/') return std::nullopt;
  ++at;
  n = token_length(text, at);
  if (n == 0) return std::nullopt;
  at += n;
  std::string essence;
  // Only type/subtype is kept, lowered: "Application/JSON; charset=utf-8" gives
  // "application/json".
  for (char c : text.substr(0, at)) essence.push_back(lower(c));
  // Each pass reads one parameter. An empty one (";;") or a trailing ';' is allowed, but any other
  // parameter must be name=value.
  while (true) {
    skip_ows(text, at);
    if (at == text.size()) return essence;
    if (text[at] != ';') return std::nullopt;
    ++at;
    skip_ows(text, at);
    if (at == text.size()) return essence;
    if (text[at] == ';') continue;
    n = token_length(text, at);
    if (n == 0) return std::nullopt;
    at += n;
    if (at >= text.size() || text[at] != '=') return std::nullopt;
    ++at;
    // In a quoted value a backslash skips the next byte, so \" does not close it. An unclosed
    // quote or a final backslash makes the whole text no media type.
    if (at < text.size() && text[at] == '"') {
      ++at;
      bool closed = false;
      while (at < text.size()) {
        char c = text[at++];
        if (c == '\\') {
          if (at == text.size()) return std::nullopt;
          ++at;
        } else if (c == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      n = token_length(text, at);
      if (n == 0) return std::nullopt;
      at += n;
    }
  }
}

// Content-Length: digits only; none when absent, malformed or past 2^64.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether value*10+digit would pass UINT64_MAX without computing it. Because value is
    // whole, value > (MAX-digit)/10 is exactly that case. Leading zeros are allowed: "0042" gives
    // 42.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  std::optional<std::uint64_t> value = parse_decimal_u64(text);
  // 4294967295 is the largest id taken; 4294967296 is refused rather than wrapped to 0.
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The path of an absolute address, without query and fragment.
std::string_view url_path(std::string_view url) {
  std::size_t colon = url.find(':');
  std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::size_t end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// Every answer carries these, so a page script of any origin can read the status header.
void add_cors_headers(HeaderList& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", kInvokeStatusHeader);
}

ProtocolAnswer text_answer(int status, std::string text) {
  ProtocolAnswer answer;
  answer.status = status;
  add_cors_headers(answer.headers);
  answer.headers.emplace_back("Content-Type", "text/plain");
  answer.body = std::move(text);
  return answer;
}

// Reads a header that must be present and plain text; the reason otherwise.
struct HeaderText {
  std::string value;
  std::optional<std::string> reason;
};

// An empty value counts as present and passes; the reason names the header.
HeaderText text_header(const HeaderList& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return {{}, "missing " + std::string(name) + " header"};
  if (!is_visible_text(*value)) return {{}, std::string(name) + " header value must be a string"};
  return {*value, std::nullopt};
}

// Reasons come in order: missing, not text, not decimal. An empty value gives "not a decimal
// number" because parse_decimal_u64 refuses empty text.
std::variant<std::uint32_t, std::string> id_header(const HeaderList& headers, std::string_view name) {
  HeaderText text = text_header(headers, name);
  if (text.reason) return *text.reason;
  if (auto id = parse_decimal_u32(text.value)) return *id;
  return std::string(name) + " header value is not a decimal number";
}

// is_valid_url requires a non-empty host for these schemes only.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

// A linear scan that returns the first match, so any later header of the same name is never seen.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

bool is_valid_url(std::string_view text) {
  // The scheme is a letter followed by letters, digits, '+', '-' or '.', ending at the first ':'.
  // Text with no colon is refused.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  std::size_t colon = 1;
  while (colon < text.size()) {
    auto c = static_cast<unsigned char>(text[colon]);
    if (c == ':') break;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    ++colon;
  }
  if (colon == text.size()) return false;
  // No space, control byte or DEL may appear anywhere, while bytes above 0x7F pass.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme.push_back(lower(c));
  std::string_view rest = text.substr(colon + 1);
  bool has_authority = rest.substr(0, 2) == "//";
  // Without "//" only non-special schemes pass: "mailto:x" is valid, "https:x" is not.
  if (!has_authority) return !is_special_scheme(scheme);
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops everything up to the last '@', so only host[:port] is left to split.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal keeps its brackets. Anything after ']' must be ':' and a port.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty()) {
      if (port.front() != ':') return false;
      port.remove_prefix(1);
    }
  } else if (std::size_t c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  if (is_special_scheme(scheme) && host.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // At most five digits are checked before stoul, so the conversion cannot overflow. "08080"
  // passes as 8080, "65536" fails.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return false;
  for (char c : host) {
    if (c == '<' || c == '>' || c == '^' || c == '|' || c == '\\' || c == '"') return false;
  }
  return true;
}

// Malformed escapes such as "%zz" or a final "%" stay literal; "a%2Fb" gives "a/b". Escapes may
// yield any byte, so callers check the result.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// With 160 MiB the text names 167772160 bytes.
std::string request_too_large_text() {
  return "the request body is larger than " + std::to_string(kLargestRequestBody) + " bytes";
}

ProtocolAnswer refusal_answer(std::string text) { return text_answer(500, std::move(text)); }

std::variant<ProtocolHead, ProtocolAnswer> read_protocol_head(const ProtocolRequest& request) {
  // Preflight: empty body, default status 200, any request header allowed.
  if (request.method == "OPTIONS") {
    ProtocolAnswer answer;
    add_cors_headers(answer.headers);
    answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return answer;
  }
  if (request.method != "POST") return text_answer(405, "only POST and OPTIONS are allowed");
  if (!request.has_webview) return text_answer(500, "failed to acquire webview reference");

  ProtocolHead head;
  ProtocolCall& call = head.call;
  std::string_view path = url_path(request.url);
  // The leading slash is dropped before decoding, so "/print%20job" names "print job".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  call.command = percent_decode(path);
  // Checked after decoding, because escapes such as %FF can form invalid UTF-8.
  if (!utf8_well_formed(call.command)) return text_answer(500, "command name is not valid UTF-8");

  const std::string* content_type = find_header(request.headers, "Content-Type");
  std::optional<std::string> essence;
  // A missing Content-Type, one with non-text bytes and one with bad syntax all give "unknown
  // content type". Whether the type is supported is decided only after the key, Origin and ids.
  if (content_type != nullptr && is_visible_text(*content_type)) essence = media_type_essence(*content_type);
  if (!essence) return text_answer(500, "unknown content type");

  HeaderText key = text_header(request.headers, kInvokeKeyHeader);
  if (key.reason) return text_answer(500, *key.reason);
  call.invoke_key = std::move(key.value);

  const std::string* origin = find_header(request.headers, "Origin");
  if (origin == nullptr) return text_answer(500, "missing Origin header");
  if (!is_visible_text(*origin)) return text_answer(500, "Origin header value must be a string");
  if (!is_valid_url(*origin)) return text_answer(500, "Origin header is not a valid URL");
  call.page_url = *origin;

  auto callback = id_header(request.headers, kCallbackIdHeader);
  if (auto* reason = std::get_if<std::string>(&callback)) return text_answer(500, *reason);
  call.callback_id = std::get<std::uint32_t>(callback);
  auto error = id_header(request.headers, kErrorIdHeader);
  if (auto* reason = std::get_if<std::string>(&error)) return text_answer(500, *reason);
  call.error_id = std::get<std::uint32_t>(error);

  if (*essence == kBytesType) {
    head.bytes_body = true;
  } else if (*essence != kJsonType) {
    // The reason repeats the trimmed header as the page sent it, not its essence.
    return text_answer(500, "content type " + std::string(trim(*content_type)) + " is not implemented");
  }
  // A Content-Length that is not plain digits is ignored and leaves body_size empty. Only a
  // well-formed size above the limit refuses.
  if (const std::string* length = find_header(request.headers, "Content-Length")) {
    std::optional<std::uint64_t> size = parse_decimal_u64(trim(*length));
    if (size && *size > kLargestRequestBody) return text_answer(500, request_too_large_text());
    head.body_size = size;
  }
  return head;
}

std::optional<ProtocolAnswer> read_protocol_body(ProtocolHead& head, std::vector<std::uint8_t> body) {
  // Checked again because Content-Length may be absent or may differ from what arrived.
  if (body.size() > kLargestRequestBody) return text_answer(500, request_too_large_text());
  ProtocolCall& call = head.call;
  if (head.bytes_body) {
    call.args = std::move(body);
  } else if (body.empty()) {
    // An empty JSON body reads as an empty object, so commands get {} rather than an error.
    call.args = nlohmann::json::object();
  } else {
    // Views the bytes in place as text; a failed read gives its reason as the refusal text.
    auto read = read_args_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (auto* reason = std::get_if<std::string>(&read)) return text_answer(500, std::move(*reason));
    call.args = std::move(std::get<nlohmann::json>(read));
  }
  return std::nullopt;
}

std::variant<ProtocolCall, ProtocolAnswer> read_protocol_request(const ProtocolRequest& request) {
  auto head = read_protocol_head(request);
  if (auto* answer = std::get_if<ProtocolAnswer>(&head)) return std::move(*answer);
  auto& read = std::get<ProtocolHead>(head);
  // The head leaves the headers uncopied; here they are copied from the request.
  read.call.headers = request.headers;
  if (auto refused = read_protocol_body(read, request.body)) return std::move(*refused);
  return std::move(read.call);
}

ProtocolAnswer protocol_answer(const InvokeAnswer& answer) {
  ProtocolAnswer out;
  add_cors_headers(out.headers);
  bool ok = answer.kind == InvokeAnswer::Kind::Ok;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
    // Byte results go out as octet-stream only on success. An error sends its bytes labelled as
    // JSON.
    out.headers.emplace_back("Content-Type", std::string(ok ? kBytesType : kJsonType));
    out.body.assign(bytes->begin(), bytes->end());
  } else {
    out.headers.emplace_back("Content-Type", std::string(kJsonType));
    out.body = std::get<std::string>(answer.body);
  }
  out.headers.emplace_back(kInvokeStatusHeader, ok ? "ok" : "error");
  return out;
}

}  // namespace tarnel
