#pragma once
// Reading one argument of a page call by key, with the texts a page gets when
// an argument is missing, of the wrong JSON type or out of range.
#include <cstdint>
#include <span>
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
// The bytes of an argument: the call's own buffer when its arguments hold the
// array as one (no copy; valid while the request lives), or the bytes read out
// of an array of numbers.
class ArgBytes {
 public:
  static ArgBytes view_of(const std::vector<std::uint8_t>& held) {
    ArgBytes bytes;
    bytes.held_ = &held;
    return bytes;
  }
  static ArgBytes read_out(std::vector<std::uint8_t> bytes) {
    ArgBytes out;
    out.read_out_ = std::move(bytes);
    return out;
  }

  std::span<const std::uint8_t> bytes() const { return held_ ? std::span(*held_) : std::span(read_out_); }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  std::size_t size() const { return bytes().size(); }
  std::uint8_t operator[](std::size_t i) const { return bytes()[i]; }
  auto begin() const { return bytes().begin(); }
  auto end() const { return bytes().end(); }

 private:
  ArgBytes() = default;
  const std::vector<std::uint8_t>* held_ = nullptr;
  std::vector<std::uint8_t> read_out_;
};

// A JSON array ("a sequence") of whole numbers from 0 to 255 ("u8"); the first
// failing element decides the error.
ArgResult<ArgBytes> arg_bytes(const CommandRequest& request, std::string_view key);

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// How an error text names a JSON value that was found: "integer `-1`",
// "floating point `9600.5`", "string \"9600\"", "boolean `true`", "null",
// "sequence", "map". A text over 64 bytes is named by its first 64 (whole
// characters) and its size: "string \"abc…\" of 1048576 bytes".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace tarnel
