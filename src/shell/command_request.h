#pragma once
// One page call as the shell holds it from arrival to answer, and the way its
// single answer goes back to the page.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnel {

// The call's arguments: a JSON value, or raw bytes when the page sent an
// ArrayBuffer or a typed array.
using InvokeArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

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
  InvokeArgs args = nlohmann::json::object();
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
