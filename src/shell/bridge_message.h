#pragma once
// The bridge's message channel: a call posted by the page as the JSON text of
// one object, for documents whose protocol requests fail.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shell/bridge_request.h"
#include "shell/command_request.h"

namespace tarnel {

// Member names shared with the page script (bridge_script.js).
inline constexpr const char* kMessageCommand = "cmd";
inline constexpr const char* kMessageCallback = "callback";
inline constexpr const char* kMessageError = "error";
inline constexpr const char* kMessagePayload = "payload";
inline constexpr const char* kMessageOptions = "options";
inline constexpr const char* kMessageInvokeKey = "invokeKey";

struct FallbackMessage {
  std::string command;
  InvokeArgs args;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string invoke_key;
  // options.headers; a "Content-Type" of application/octet-stream among them
  // marks a payload of raw bytes (sent as an array of numbers).
  HeaderList headers;
  bool custom_protocol_blocked = false;
};

// The message, or the reason it cannot be read.
struct UnreadableMessage {
  std::string reason;
};

std::variant<FallbackMessage, UnreadableMessage> read_fallback_message(std::string_view text);

// Script run in the page for an answer: hands the value to the callback
// registered under `id`.
std::string answer_script(std::uint32_t id, const InvokeAnswer& answer);
// Script run in the page for an unreadable message.
std::string console_error_script(std::string_view reason);

}  // namespace tarnel
