#include "shell/bridge_message.h"

#include "shell/args_reader.h"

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

}  // namespace

std::variant<FallbackMessage, UnreadableMessage> read_fallback_message(std::string_view text) {
  auto read = read_args_json(text);
  if (auto* reason = std::get_if<std::string>(&read)) return UnreadableMessage{std::move(*reason)};
  json& root = std::get<json>(read);
  if (!root.is_object()) return UnreadableMessage{"message is not a JSON object"};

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

std::string answer_script(std::uint32_t id, const InvokeAnswer& answer) {
  std::string value;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
    value = "new Uint8Array(" + json(*bytes).dump() + ").buffer";
  } else {
    value = std::get<std::string>(answer.body);
  }
  return "window.CommandBridge.settle(" + std::to_string(id) + ", " + value + ");";
}

std::string console_error_script(std::string_view reason) {
  return "console.error(" + json(std::string(reason)).dump(-1, ' ', false, json::error_handler_t::replace) + ");";
}

}  // namespace tarnel
