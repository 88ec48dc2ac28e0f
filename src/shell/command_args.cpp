/*
 * Reads one named argument of a page call and, when it cannot, builds the error text the page is
 * answered with. Each reader first looks up the key through find_argument, which fails for a bytes
 * payload or a missing key. It then checks the JSON type and range, and describe_json_value names
 * the offending value. Errors come back inside ArgResult as full answer texts, never as
 * exceptions.
 */
#include "shell/command_args.h"

#include <charconv>
#include <limits>

namespace tarnel {
namespace {

// The most bytes of a text that an error quotes whole.
constexpr std::size_t kLongestQuotedText = 64;

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string invalid_type_reason(const nlohmann::json& found, std::string_view wanted) {
  std::string text = "invalid type: ";
  text.append(describe_json_value(found)).append(", expected ").append(wanted);
  return text;
}

std::string invalid_value_reason(const nlohmann::json& found, std::string_view wanted) {
  std::string text = "invalid value: ";
  text.append(describe_json_value(found)).append(", expected ").append(wanted);
  return text;
}

// The member under `key`, or null with `error` set to the whole answer text.
const nlohmann::json* find_argument(const CommandRequest& request, std::string_view key, std::string& error) {
  // A call whose whole payload is raw bytes has no keyed members, so every key lookup fails with
  // that reason.
  if (request.args.is_bytes()) {
    error = invalid_args_text(key, request.command, bytes_payload_reason(request.command, key));
    return nullptr;
  }
  const nlohmann::json& args = request.args.held_json();
  // Arguments that are not an object are reported as a missing key, not as a type error.
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  error = invalid_args_text(key, request.command, missing_key_reason(request.command, key));
  return nullptr;
}

enum class WholeNumber { Fits, OutOfRange, NotWhole };

// A JSON number written without fraction or exponent that lies in [0, max].
WholeNumber read_whole_number(const nlohmann::json& value, std::uint64_t max, std::uint64_t& out) {
  // A number parsed without a sign is stored unsigned and needs only the upper bound.
  if (value.is_number_unsigned()) {
    out = value.get_ref<const nlohmann::json::number_unsigned_t&>();
    return out <= max ? WholeNumber::Fits : WholeNumber::OutOfRange;
  }
  if (value.is_number_integer()) {
    const auto n = value.get_ref<const nlohmann::json::number_integer_t&>();
    // A signed value is checked for sign before the cast, so -1 is OutOfRange and does not wrap to
    // a huge unsigned number.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return WholeNumber::OutOfRange;
    out = static_cast<std::uint64_t>(n);
    return WholeNumber::Fits;
  }
  // Floats (1.0 included), strings, booleans and the rest are NotWhole, which callers report as a
  // type error rather than a value error.
  return WholeNumber::NotWhole;
}

void append_quoted(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\u{");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string float_text(double value) {
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same double; on failure the text is
  // empty.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A value that prints like a whole number still reads as a float.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text.append(".0");
  return text;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  std::string text;
  switch (value.type()) {
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string: {
      // A long text is named by its head and size: an error answer must not
      // carry a page's megabytes back to it.
      const std::string& found = value.get_ref<const std::string&>();
      text = "string ";
      if (found.size() <= kLongestQuotedText) {
        append_quoted(text, found);
        return text;
      }
      // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character start.
      // A 2-byte character at bytes 63 and 64 makes found[64] a continuation byte, so head becomes
      // 63 and the character is dropped whole.
      std::size_t head = kLongestQuotedText;
      while (head > 0 && (static_cast<unsigned char>(found[head]) & 0xC0) == 0x80) --head;
      append_quoted(text, found.substr(0, head));
      // The ellipsis goes in before the closing quote, inside the quoted head.
      text.insert(text.size() - 1, "…");
      text.append(" of ").append(std::to_string(found.size())).append(" bytes");
      return text;
    }
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::array:
    case Type::binary:
      return "sequence";
    case Type::object:
      return "map";
  }
  // Reached only for a type value outside the listed cases.
  return "null";
}

ArgResult<std::string> arg_string(const CommandRequest& request, std::string_view key) {
  std::string error;
  const nlohmann::json* value = find_argument(request, key, error);
  if (!value) return ArgResult<std::string>::failure(std::move(error));
  if (!value->is_string()) {
    return ArgResult<std::string>::failure(
        invalid_args_text(key, request.command, invalid_type_reason(*value, "a string")));
  }
  return ArgResult<std::string>::value(value->get<std::string>());
}

ArgResult<std::uint32_t> arg_u32(const CommandRequest& request, std::string_view key) {
  std::string error;
  const nlohmann::json* value = find_argument(request, key, error);
  if (!value) return ArgResult<std::uint32_t>::failure(std::move(error));
  std::uint64_t n = 0;
  // The bound is 4294967295. 7 gives Fits, -1 or 4294967296 gives "invalid value: integer `-1`,
  // expected u32", and 1.5 or "9600" falls through to the type error below.
  switch (read_whole_number(*value, std::numeric_limits<std::uint32_t>::max(), n)) {
    case WholeNumber::Fits:
      return ArgResult<std::uint32_t>::value(static_cast<std::uint32_t>(n));
    case WholeNumber::OutOfRange:
      return ArgResult<std::uint32_t>::failure(
          invalid_args_text(key, request.command, invalid_value_reason(*value, "u32")));
    case WholeNumber::NotWhole:
      break;
  }
  return ArgResult<std::uint32_t>::failure(invalid_args_text(key, request.command, invalid_type_reason(*value, "u32")));
}

ArgResult<ArgBytes> arg_bytes(const CommandRequest& request, std::string_view key) {
  using Result = ArgResult<ArgBytes>;
  std::string error;
  const nlohmann::json* value = find_argument(request, key, error);
  if (!value) return Result::failure(std::move(error));
  // A binary value is viewed in place, without a copy, so the result is valid only while the
  // request lives.
  if (value->is_binary()) return Result::value(ArgBytes::view_of(value->get_binary()));
  if (!value->is_array()) {
    return Result::failure(invalid_args_text(key, request.command, invalid_type_reason(*value, "a sequence")));
  }
  const auto& elements = value->get_ref<const nlohmann::json::array_t&>();
  std::vector<std::uint8_t> bytes;
  // Each element becomes one byte, so the element count is the final size.
  bytes.reserve(elements.size());
  for (const nlohmann::json& element : elements) {
    std::uint64_t n = 0;
    // Elements are checked in order and the first bad one answers the call: [1, 256, "x"] fails on
    // 256 with a value error and never reaches "x".
    switch (read_whole_number(element, 255, n)) {
      case WholeNumber::Fits:
        bytes.push_back(static_cast<std::uint8_t>(n));
        continue;
      case WholeNumber::OutOfRange:
        return Result::failure(invalid_args_text(key, request.command, invalid_value_reason(element, "u8")));
      case WholeNumber::NotWhole:
        return Result::failure(invalid_args_text(key, request.command, invalid_type_reason(element, "u8")));
    }
  }
  return Result::value(ArgBytes::read_out(std::move(bytes)));
}

}  // namespace tarnel
