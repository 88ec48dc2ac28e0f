#pragma once
// Reading the JSON text of a call's arguments in time proportional to its
// bytes. An array whose elements are all whole numbers from 0 to 255 (the
// stream of a print_raw) becomes one binary node holding those bytes instead
// of one node per element. Any text the strict reader does not take on its own
// (fractions, exponents, very long or deep values, malformed text) goes to
// the JSON library's parser, so every value and every error text is the
// library's.
//
// Every other value costs a node of tens of bytes, far more than its text
// ("{}," is three bytes): the number of values a text may hold is bounded in
// proportion to its size, and a text over that bound is refused before its
// values are built, whichever parser reads it.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tarnel {

// The most values arguments of `text_size` bytes may hold: one for every 128
// bytes, and never fewer than 16,384. A byte array counts as one value.
std::size_t args_value_budget(std::size_t text_size);

// The refusal of arguments that hold more than `most_values` values.
std::string too_many_values_text(std::size_t most_values);

// The value (byte arrays as binary nodes), or the JSON library's error text,
// or too_many_values_text when the text holds more values than
// args_value_budget allows it (or than `most_values`).
std::variant<nlohmann::json, std::string> read_args_json(std::string_view text);
std::variant<nlohmann::json, std::string> read_args_json(std::string_view text, std::size_t most_values);

// Whether a value read by read_args_json holds a byte array as a binary node.
// Only looks as deep as the strict reader goes: deeper values come from the
// library and hold none.
bool holds_byte_runs(const nlohmann::json& value);

// The value as the library's parser gives it: binary nodes written out as
// arrays of unsigned numbers. For values that holds_byte_runs.
nlohmann::json plain_json(const nlohmann::json& value);

}  // namespace tarnel
