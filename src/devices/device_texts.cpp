#include "devices/device_texts.h"

namespace tarnel::devices {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string os_error_text(std::string_view message, int code) {
  std::string text(message);
  text.append(" (os error ").append(std::to_string(code)).append(")");
  return text;
}

std::string format_io_error(const IoError& error) {
  switch (error.kind) {
    case IoError::Kind::TimedOut:
      return std::string(kTimedOutText);
    case IoError::Kind::WriteZero:
      return std::string(kWriteZeroText);
    case IoError::Kind::Os:
      break;
  }
  return os_error_text(error.message, error.code);
}

std::string spooler_error_text(std::string_view message, std::uint32_t status) {
  static const char hex[] = "0123456789ABCDEF";
  std::string code = "0x";
  const int digits = status > 0xFFFF ? 8 : 4;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) code.push_back(hex[(status >> shift) & 0xF]);
  if (message.empty()) return code;
  std::string text(message);
  text.append(" (").append(code).append(")");
  return text;
}

std::string serial_open_error_text(std::string_view port, std::string_view system_text) {
  std::string text = "پورت ";
  text.append(port).append(": ").append(system_text);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace tarnel::devices
