#pragma once
// One page call as the shell holds it from arrival to answer, and the way its
// single answer goes back to the page.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/args_reader.h"

namespace tarnel {

// The call's arguments: a JSON value, or raw bytes when the page sent an
// ArrayBuffer or a typed array. A value from read_args_json keeps each array
// of bytes (whole numbers 0 to 255) as one binary node; the argument readers
// take those as they are, and json() gives everyone else the value as the page
// wrote it. A request has one owner at a time: json() is not for two threads
// at once.
class InvokeArgs {
 public:
  InvokeArgs() : held_(nlohmann::json::object()) {}
  InvokeArgs(nlohmann::json value) : held_(std::move(value)) {}
  InvokeArgs(std::vector<std::uint8_t> bytes) : held_(std::move(bytes)) {}

  bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(held_); }
  // The raw payload. Only when is_bytes().
  const std::vector<std::uint8_t>& bytes() const { return std::get<std::vector<std::uint8_t>>(held_); }
  // The JSON value, byte arrays written out as arrays of numbers (made on
  // first use). Only when !is_bytes().
  const nlohmann::json& json() const {
    const nlohmann::json& held = held_json();
    if (!looked_for_byte_runs_) {
      if (holds_byte_runs(held)) plain_ = plain_json(held);
      looked_for_byte_runs_ = true;
    }
    return plain_ ? *plain_ : held;
  }
  // The JSON value as held, byte arrays possibly binary nodes. Only when
  // !is_bytes().
  const nlohmann::json& held_json() const { return std::get<nlohmann::json>(held_); }

 private:
  std::variant<nlohmann::json, std::vector<std::uint8_t>> held_;
  mutable bool looked_for_byte_runs_ = false;
  mutable std::optional<nlohmann::json> plain_;
};

// The one answer of a call.
struct InvokeAnswer {
  enum class Kind { Ok, Error };
  Kind kind = Kind::Ok;
  // Ok: a JSON text or raw bytes. Error: always the JSON text of the error value.
  std::variant<std::string, std::vector<std::uint8_t>> body;

  static InvokeAnswer ok_json(std::string json_text) { return {Kind::Ok, std::move(json_text)}; }
  static InvokeAnswer ok_value(const nlohmann::json& value) { return {Kind::Ok, value.dump()}; }
  static InvokeAnswer ok_bytes(std::vector<std::uint8_t> bytes) { return {Kind::Ok, std::move(bytes)}; }
  static InvokeAnswer error(const nlohmann::json& value) { return {Kind::Error, value.dump()}; }
  // The error value of a text: a JSON string.
  static InvokeAnswer error_text(std::string_view text) { return error(nlohmann::json(std::string(text))); }
};

// The way back to the calling page. Copies share one channel: the first
// answer sent is delivered, later ones are ignored.
class AnswerChannel {
 public:
  using Deliver = std::function<void(InvokeAnswer)>;
  AnswerChannel() = default;
  explicit AnswerChannel(Deliver deliver) : state_(std::make_shared<State>(State{std::move(deliver), false})) {}

  // False when the channel was already used (or never had a way back).
  bool send(InvokeAnswer answer) {
    if (!state_ || state_->answered) return false;
    state_->answered = true;
    Deliver deliver = std::move(state_->deliver);
    if (deliver) deliver(std::move(answer));
    return true;
  }
  bool answered() const { return !state_ || state_->answered; }

 private:
  struct State {
    Deliver deliver;
    bool answered;
  };
  std::shared_ptr<State> state_;
};

struct CommandRequest {
  std::string command;
  InvokeArgs args;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string invoke_key;
  std::string page_url;
  std::string window_label;
  std::string webview_label;
  std::vector<std::pair<std::string, std::string>> headers;
  AnswerChannel answer;
};

// Takes a request by value: true when it knew the command (and answers it
// exactly once), false when it did not (the request is released unanswered).
using CommandHandler = std::function<bool(CommandRequest)>;

inline void return_invoke_result(CommandRequest& request, InvokeAnswer answer) {
  request.answer.send(std::move(answer));
}
inline void reject_invoke(CommandRequest& request, const nlohmann::json& error) {
  request.answer.send(InvokeAnswer::error(error));
}
inline InvokeAnswer invoke_error_from_text(std::string_view text) { return InvokeAnswer::error_text(text); }
inline void drop_invoke(CommandRequest&& request) { CommandRequest released = std::move(request); }

}  // namespace tarnel
