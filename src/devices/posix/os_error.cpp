/*
 * Turns errno values into text: the system's message for a code, an I/O error that carries both
 * code and message, and a port-opening message with blanks trimmed from both ends.
 */
#include <cstring>

#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r: the message may or may not be written into `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return message ? std::string(message) : std::string();
}

IoError os_io_error(int code) { return IoError{IoError::Kind::Os, code, system_message(code)}; }

std::string port_error_text(int code) {
  const std::string message = system_message(code);
  constexpr const char* kBlank = " \t\n\v\f\r";
  const std::size_t begin = message.find_first_not_of(kBlank);
  if (begin == std::string::npos) return {};
  // Once begin is found a non-blank exists, so the end search never gives npos and the length
  // always covers it.
  return message.substr(begin, message.find_last_not_of(kBlank) - begin + 1);
}

}  // namespace tarnel::devices::posix
