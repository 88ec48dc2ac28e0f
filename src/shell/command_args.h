#pragma once
// Reading one argument of a page call by key, with the texts a page gets when
// an argument is missing, of the wrong JSON type or out of range.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_request.h"

namespace tarnel {

// A decoded argument, or the whole error text to answer the call with.
template <class T>
class ArgResult {
 public:
  static ArgResult value(T v) { return ArgResult(std::in_place_index<0>, std::move(v)); }
  static ArgResult failure(std::string text) { return ArgResult(std::in_place_index<1>, std::move(text)); }

  bool ok() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  // Only when !ok().
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  ArgResult(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

// Any JSON string, the empty one included. The wanted value is "a string".
ArgResult<std::string> arg_string(const CommandRequest& request, std::string_view key);
// A JSON whole number from 0 to 4294967295 ("u32").
ArgResult<std::uint32_t> arg_u32(const CommandRequest& request, std::string_view key);
// A JSON array ("a sequence") of whole numbers from 0 to 255 ("u8"); the first
// failing element decides the error.
ArgResult<std::vector<std::uint8_t>> arg_byte_vector(const CommandRequest& request, std::string_view key);

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// How an error text names a JSON value that was found: "integer `-1`",
// "floating point `9600.5`", "string \"9600\"", "boolean `true`", "null",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace tarnel
