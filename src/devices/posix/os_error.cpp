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

}  // namespace tarnel::devices::posix
