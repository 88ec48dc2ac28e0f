#pragma once
// Reading the JSON text of a call's arguments in time proportional to its
// bytes. An array whose elements are all whole numbers from 0 to 255 (the
// stream of a print_raw) becomes one binary node holding those bytes instead
// of one node per element. Any text the strict reader does not take on its own
// (fractions, exponents, very long or deep values, malformed text) goes to
// the JSON library's parser, so every value and every error text is the
// library's.
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tarnel {

// The value (byte arrays as binary nodes), or the JSON library's error text.
std::variant<nlohmann::json, std::string> read_args_json(std::string_view text);

// Whether a value read by read_args_json holds a byte array as a binary node.
// Only looks as deep as the strict reader goes: deeper values come from the
// library and hold none.
bool holds_byte_runs(const nlohmann::json& value);

// The value as the library's parser gives it: binary nodes written out as
// arrays of unsigned numbers. For values that holds_byte_runs.
nlohmann::json plain_json(const nlohmann::json& value);

}  // namespace tarnel
