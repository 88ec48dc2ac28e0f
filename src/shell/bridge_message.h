#pragma once
// The bridge's message channel: a call posted by the page as the JSON text of
// one object, for documents whose protocol requests fail. It is read in two
// steps, as a protocol request is: its head (size, command, ids and key)
// without building anything of its payload, and, once the key is right, the
// whole message.
#include <cstddef>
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

// The largest message of a page the shell did not serve that the relay passes
// on whole, in UTF-16 code units as counted in the page; of a larger one it
// passes the call's head only.
inline constexpr std::size_t kLargestRemoteMessage = 64 * 1024;
// The answer to a call of such a page whose message was larger, or whose head
// could not be read, once its command is granted to that page.
std::string remote_message_too_large_text();
inline constexpr const char* kUnreadableRemoteMessageText =
    "a message of a page of another origin larger than 65536 characters must begin with its command and ids";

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

// What a message says before its payload is read.
struct MessageHead {
  std::string command;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string invoke_key;
};

// Checks the size (no larger than a request body) before anything else,
// then goes through the whole text as JSON keeping only the head's members:
// a payload of any size or shape builds nothing. The head, or the reason.
std::variant<MessageHead, UnreadableMessage> read_message_head(std::string_view text);

// The whole message; read only after its head.
std::variant<FallbackMessage, UnreadableMessage> read_fallback_message(std::string_view text);
// The same, spending `text`: a string of the payload of 1 MiB or more,
// written without escapes, takes the text's own buffer rather than a copy.
std::variant<FallbackMessage, UnreadableMessage> read_fallback_message_in_place(std::string&& text);

// The global that the message relay defines in the shell's own script world
// of each top document; scripts below run there. It hands what they carry on
// to the page only when `document` names its own document, so an answer never
// reaches a document other than the one that posted the call.
inline constexpr const char* kRelayGlobal = "tarnelRelay";

// Script for an answer: hands the value to the callback registered under `id`.
std::string answer_script(std::string_view document, std::uint32_t id, const InvokeAnswer& answer);
// Script for an unreadable message: writes the reason to the page's console.
std::string console_error_script(std::string_view document, std::string_view reason);

}  // namespace tarnel
