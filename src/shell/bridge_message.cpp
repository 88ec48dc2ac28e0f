#include "shell/bridge_message.h"

#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "shell/args_reader.h"
#include "shell/utf8.h"

namespace tarnel {
namespace {

using nlohmann::json;

UnreadableMessage missing(std::string_view member) { return {"missing `" + std::string(member) + "`"}; }

std::optional<std::uint32_t> as_u32(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto n = value.get<std::uint64_t>();
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

bool is_bytes_type(const std::string* content_type) {
  if (content_type == nullptr) return false;
  std::string_view text = *content_type;
  text = text.substr(0, text.find(';'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.size() != 24) return false;
  std::string lowered;
  for (char c : text) lowered.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  return lowered == "application/octet-stream";
}

// Goes through a message's JSON text keeping only the head's members of the
// top object; the last of a repeated member counts, as when the whole value
// is built. Nothing else is kept, so a payload of any size costs no memory.
class HeadReader final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t n) override {
    return value(nullptr, n <= 0xFFFFFFFFull ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt);
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) root_is_object_ = true;
    value();
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) member_ = member_named(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_text_ = error.what();
    return false;
  }

  std::variant<MessageHead, UnreadableMessage> head() {
    if (error_text_) return UnreadableMessage{std::move(*error_text_)};
    if (!root_is_object_) return UnreadableMessage{"message is not a JSON object"};
    MessageHead head;
    if (!command_.present) return missing(kMessageCommand);
    if (!command_.value) return UnreadableMessage{"`cmd` must be a string"};
    head.command = std::move(*command_.value);
    for (auto [name, seen, target] : {std::tuple{kMessageCallback, &callback_, &head.callback_id},
                                      std::tuple{kMessageError, &error_, &head.error_id}}) {
      if (!seen->present) return missing(name);
      if (!seen->value) return UnreadableMessage{"`" + std::string(name) + "` must be an unsigned 32-bit number"};
      *target = *seen->value;
    }
    if (!payload_present_) return missing(kMessagePayload);
    if (!key_.present) return missing(kMessageInvokeKey);
    if (!key_.value) return UnreadableMessage{"`invokeKey` must be a string"};
    head.invoke_key = std::move(*key_.value);
    return head;
  }

 private:
  enum class Member { Other, Command, Callback, Error, Payload, Key };
  // A member seen, and its value when it has the type the head needs.
  template <class T>
  struct Seen {
    bool present = false;
    std::optional<T> value;
  };

  static Member member_named(const std::string& name) {
    if (name == kMessageCommand) return Member::Command;
    if (name == kMessageCallback) return Member::Callback;
    if (name == kMessageError) return Member::Error;
    if (name == kMessagePayload) return Member::Payload;
    if (name == kMessageInvokeKey) return Member::Key;
    return Member::Other;
  }

  // A value begins: at depth 1, the value of the member named last. `text`
  // for a string, `id` for an unsigned number that fits 32 bits.
  bool value(std::string* text = nullptr, std::optional<std::uint32_t> id = std::nullopt) {
    if (depth_ != 1) return true;
    auto as_text = [&] { return Seen<std::string>{true, text ? std::optional<std::string>(std::move(*text)) : std::nullopt}; };
    switch (member_) {
      case Member::Command: command_ = as_text(); break;
      case Member::Key: key_ = as_text(); break;
      case Member::Callback: callback_ = {true, id}; break;
      case Member::Error: error_ = {true, id}; break;
      case Member::Payload: payload_present_ = true; break;
      case Member::Other: break;
    }
    member_ = Member::Other;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  Member member_ = Member::Other;
  Seen<std::string> command_;
  Seen<std::uint32_t> callback_;
  Seen<std::uint32_t> error_;
  bool payload_present_ = false;
  Seen<std::string> key_;
  std::optional<std::string> error_text_;
};

// Where the top object's `payload` member's value lies in a message's text
// (the last one when repeated); none when the text is no plain object or a
// member name holds an escape. Lets the payload be read as a protocol body
// is, with the same budget of values and the same refusal texts.
class PayloadSpan {
 public:
  static std::optional<std::string_view> find(std::string_view text) {
    PayloadSpan scan(text);
    return scan.run();
  }

 private:
  explicit PayloadSpan(std::string_view text) : text_(text) {}

  std::optional<std::string_view> run() {
    std::optional<std::string_view> payload;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (take('}')) return end_of_text() ? payload : std::nullopt;
    while (true) {
      space();
      const std::size_t name_start = at_;
      if (!skip_string()) return std::nullopt;
      std::string_view name = text_.substr(name_start + 1, at_ - name_start - 2);
      if (name.find('\\') != std::string_view::npos) return std::nullopt;
      space();
      if (!take(':')) return std::nullopt;
      space();
      const std::size_t value_start = at_;
      if (!skip_value()) return std::nullopt;
      if (name == kMessagePayload) payload = text_.substr(value_start, at_ - value_start);
      space();
      if (take(',')) continue;
      if (take('}')) return end_of_text() ? payload : std::nullopt;
      return std::nullopt;
    }
  }

  bool end_of_text() {
    space();
    return at_ == text_.size();
  }
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return at_ <= text_.size();
      }
    }
    return false;
  }
  // A value of any kind; its own reading checks it in full later.
  bool skip_value() {
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') return skip_string();
    if (text_[at_] == '{' || text_[at_] == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' && text_[at_] != ' ' &&
           text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
      ++at_;
    }
    return at_ > start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::variant<MessageHead, UnreadableMessage> read_message_head(std::string_view text) {
  if (text.size() > kLargestRequestBody) return UnreadableMessage{request_too_large_text()};
  HeadReader reader;
  // The payload, however large, is passed over without being lexed: its
  // texts would otherwise each be built once more.
  if (std::optional<std::string_view> span = PayloadSpan::find(text)) {
    const std::size_t before = static_cast<std::size_t>(span->data() - text.data());
    std::string rest;
    rest.reserve(text.size() - span->size() + 4);
    rest.append(text.substr(0, before)).append("null").append(text.substr(before + span->size()));
    json::sax_parse(rest.begin(), rest.end(), &reader);
  } else {
    json::sax_parse(text.begin(), text.end(), &reader);
  }
  return reader.head();
}

namespace {

// A text given to a payload's largest string is one of at least this size.
constexpr std::size_t kLeastDonatedText = 1024 * 1024;

// Where the content of the payload's largest string lies, when it is written
// without escapes or control characters, is well-formed UTF-8 and holds at
// least kLeastDonatedText bytes: such a string's value is its text as written.
std::optional<std::pair<std::size_t, std::size_t>> largest_plain_string(std::string_view payload) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload[at] != '"') {
      ++at;
      continue;
    }
    const std::size_t start = ++at;
    bool plain = true;
    while (at < payload.size() && payload[at] != '"') {
      const auto c = static_cast<unsigned char>(payload[at]);
      if (c == '\\') {
        plain = false;
        at += 2;
        continue;
      }
      if (c < 0x20) plain = false;
      ++at;
    }
    if (at >= payload.size()) return std::nullopt;
    const std::size_t size = at - start;
    if (plain && size >= kLeastDonatedText && (!best || size > best->second)) best = std::pair{start, size};
    ++at;
  }
  if (best && !utf8_well_formed(payload.substr(best->first, best->second))) return std::nullopt;
  return best;
}

// The one string node of `value` equal to `wanted`; none when there is none
// or more than one.
json* only_string_node(json& value, const std::string& wanted) {
  json* found = nullptr;
  std::vector<json*> left{&value};
  while (!left.empty()) {
    json* node = left.back();
    left.pop_back();
    if (node->is_string()) {
      if (node->get_ref<const std::string&>() == wanted) {
        if (found != nullptr) return nullptr;
        found = node;
      }
    } else if (node->is_structured()) {
      for (json& item : *node) left.push_back(&item);
    }
  }
  return found;
}

// The payload read from `text` as read_args_json reads it, its largest plain
// string (see largest_plain_string) given the buffer of `donor` (which holds
// `text`) instead of a copy of its bytes: the message's text is then spent.
// None when that cannot be done; read_args_json then reads it as usual.
std::optional<json> read_payload_in_place(std::string_view payload, std::string& donor) {
  const auto plain = largest_plain_string(payload);
  if (!plain) return std::nullopt;
  // The string's place holds a mark no page writes by chance; the value is
  // taken only when the mark names one string of the payload alone.
  const std::string mark = std::string(1, '\0') + "tarnel-in-place-" + std::to_string(payload.size()) + '\0';
  std::string shadow;
  shadow.reserve(payload.size() - plain->second + 32);
  shadow.append(payload.substr(0, plain->first))
      .append("\\u0000tarnel-in-place-")
      .append(std::to_string(payload.size()))
      .append("\\u0000")
      .append(payload.substr(plain->first + plain->second));
  auto read = read_args_json(shadow, args_value_budget(payload.size()));
  std::string().swap(shadow);
  json* value = std::get_if<json>(&read);
  if (value == nullptr) return std::nullopt;
  json* node = only_string_node(*value, mark);
  if (node == nullptr) return std::nullopt;
  const std::size_t from = static_cast<std::size_t>(payload.data() - donor.data()) + plain->first;
  std::memmove(donor.data(), donor.data() + from, plain->second);
  donor.resize(plain->second);
  *node = std::move(donor);
  return std::move(*value);
}

std::variant<FallbackMessage, UnreadableMessage> read_message(std::string_view text, std::string* donor) {
  // The payload is read as a protocol body would be; the rest of the message
  // (small) on its own, with the payload's place held by null.
  std::optional<json> payload_value;
  std::variant<json, std::string> read;
  if (std::optional<std::string_view> span = PayloadSpan::find(text)) {
    const std::size_t before = static_cast<std::size_t>(span->data() - text.data());
    std::string rest;
    rest.reserve(text.size() - span->size() + 4);
    rest.append(text.substr(0, before)).append("null").append(text.substr(before + span->size()));
    if (donor != nullptr && span->size() >= kLeastDonatedText) payload_value = read_payload_in_place(*span, *donor);
    if (!payload_value) {
      auto payload_read = read_args_json(*span);
      if (auto* reason = std::get_if<std::string>(&payload_read)) return UnreadableMessage{std::move(*reason)};
      payload_value = std::move(std::get<json>(payload_read));
    }
    read = read_args_json(rest);
  } else {
    read = read_args_json(text);
  }
  if (auto* reason = std::get_if<std::string>(&read)) return UnreadableMessage{std::move(*reason)};
  json& root = std::get<json>(read);
  if (!root.is_object()) return UnreadableMessage{"message is not a JSON object"};
  if (payload_value) root[kMessagePayload] = std::move(*payload_value);

  FallbackMessage message;
  auto cmd = root.find(kMessageCommand);
  if (cmd == root.end()) return missing(kMessageCommand);
  if (!cmd->is_string()) return UnreadableMessage{"`cmd` must be a string"};
  message.command = cmd->get<std::string>();

  for (auto [member, target] : {std::pair{kMessageCallback, &message.callback_id}, std::pair{kMessageError, &message.error_id}}) {
    auto it = root.find(member);
    if (it == root.end()) return missing(member);
    auto id = as_u32(*it);
    if (!id) return UnreadableMessage{"`" + std::string(member) + "` must be an unsigned 32-bit number"};
    *target = *id;
  }

  auto payload = root.find(kMessagePayload);
  if (payload == root.end()) return missing(kMessagePayload);

  if (auto options = root.find(kMessageOptions); options != root.end() && !options->is_null()) {
    if (!options->is_object()) return UnreadableMessage{"`options` must be an object"};
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return UnreadableMessage{"`options.headers` must be an object"};
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return UnreadableMessage{"header `" + name + "` must be a string"};
        message.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (auto blocked = options->find("customProtocolIpcBlocked"); blocked != options->end()) {
      if (!blocked->is_boolean()) return UnreadableMessage{"`options.customProtocolIpcBlocked` must be a boolean"};
      message.custom_protocol_blocked = blocked->get<bool>();
    }
  }

  auto key = root.find(kMessageInvokeKey);
  if (key == root.end()) return missing(kMessageInvokeKey);
  if (!key->is_string()) return UnreadableMessage{"`invokeKey` must be a string"};
  message.invoke_key = key->get<std::string>();

  if (is_bytes_type(find_header(message.headers, "Content-Type"))) {
    if (payload->is_binary()) {
      message.args = std::vector<std::uint8_t>(std::move(payload->get_binary()));
      return message;
    }
    if (!payload->is_array()) return UnreadableMessage{"a bytes `payload` must be an array of numbers 0 to 255"};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(payload->size());
    for (const auto& element : *payload) {
      auto n = as_u32(element);
      if (!n || *n > 255) return UnreadableMessage{"a bytes `payload` must be an array of numbers 0 to 255"};
      bytes.push_back(static_cast<std::uint8_t>(*n));
    }
    message.args = std::move(bytes);
  } else {
    message.args = std::move(*payload);
  }
  return message;
}

}  // namespace

std::variant<FallbackMessage, UnreadableMessage> read_fallback_message(std::string_view text) {
  return read_message(text, nullptr);
}

std::variant<FallbackMessage, UnreadableMessage> read_fallback_message_in_place(std::string&& text) {
  return read_message(text, &text);
}

namespace {

// A JavaScript string literal of `text`, in ASCII; bytes that are no UTF-8
// become U+FFFD.
std::string script_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// What the relay hands to the page: "<kind>:<id>:<text>", the kind "j" for
// a JSON value, "b" for bytes (a JSON array of numbers), "e" for a console
// error.
std::string relay_script(std::string_view document, char kind, std::uint32_t id, std::string_view text) {
  std::string detail;
  detail.reserve(text.size() + 16);
  detail.push_back(kind);
  detail.append(":").append(std::to_string(id)).append(":").append(text);
  return std::string("window.") + kRelayGlobal + ".deliver(" + script_text(document) + ", " + script_text(detail) + ");";
}

}  // namespace

std::string answer_script(std::string_view document, std::uint32_t id, const InvokeAnswer& answer) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
    return relay_script(document, 'b', id, json(*bytes).dump());
  }
  return relay_script(document, 'j', id, std::get<std::string>(answer.body));
}

std::string console_error_script(std::string_view document, std::string_view reason) {
  return relay_script(document, 'e', 0, reason);
}

std::string remote_message_too_large_text() {
  return "the arguments of a call from a page of another origin are larger than " +
         std::to_string(kLargestRemoteMessage) + " characters";
}

}  // namespace tarnel
