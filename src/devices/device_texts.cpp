/*
 * Builds the device commands' error texts and the JSON string encoding of answers. Fixed IoError
 * kinds map to fixed texts, system errors gain an "(os error N)" suffix, and spooler statuses gain
 * a hexadecimal code. append_json_string repairs text that is not UTF-8 before escaping, so every
 * answer is valid JSON.
 */
#include "devices/device_texts.h"

#include "shell/utf8.h"

namespace tarnel::devices {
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
    case IoError::Kind::CutAfterDelivery:
      return std::string(kCutAfterDeliveryText);
    case IoError::Kind::EndedBeforeStream:
      return std::string(kEndedBeforeStreamText);
    case IoError::Kind::Os:
      break;
  }
  return os_error_text(error.message, error.code);
}

std::string spooler_error_text(std::string_view message, std::uint32_t status) {
  static const char hex[] = "0123456789ABCDEF";
  std::string code = "0x";
  // Eight nibbles from the top, so there are always eight digits: status 0x0502 gives
  // "0x00000502".
  for (int shift = 28; shift >= 0; shift -= 4) code.push_back(hex[(status >> shift) & 0xF]);
  // An empty message gives the code alone, without parentheses.
  if (message.empty()) return code;
  std::string text(message);
  text.append(" (").append(code).append(")");
  return text;
}

std::string spooler_silent_text() { return spooler_error_text(kSpoolerSilentMessage, 0x0502); }

std::string may_still_print_text(std::string_view failure) {
  std::string text(kMayStillPrintNote);
  text.append(" ").append(failure);
  return text;
}

std::string serial_open_error_text(std::string_view port, std::string_view system_text) {
  std::string text = "پورت ";
  text.append(port).append(": ").append(system_text);
  return text;
}

void append_json_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  // A system text is not always UTF-8; the answer must parse all the same.
  std::string repaired;
  if (!utf8_well_formed(text)) {
    repaired = utf8_lossy(text);
    // text now views repaired, which lives to the end of the function, so the loop reads the
    // replaced bytes.
    text = repaired;
  }
  out.push_back('"');
  for (const unsigned char c : text) {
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
  // Room for the two quotes; escapes may still grow the string.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace tarnel::devices
