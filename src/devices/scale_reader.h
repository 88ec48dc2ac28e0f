#pragma once
// One non-blank line from a weighing scale that sends its lines by itself.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_backend.h"

namespace tarnel::devices {

inline constexpr std::chrono::milliseconds SCALE_READ_TIMEOUT{1500};
inline constexpr int SCALE_READ_ATTEMPTS = 5;
inline constexpr std::size_t SCALE_READ_BUFFER_SIZE = 8192;
// Bounds on an attempt whose bytes keep coming with no line feed: a line
// longer than this (line feed included) is never answered, and an attempt
// ends this long after it began. Both spend the attempt as a time-out does.
inline constexpr std::size_t SCALE_LINE_LIMIT = 8192;
inline constexpr std::chrono::milliseconds SCALE_ATTEMPT_LIMIT{3000};

struct ScaleTiming {
  std::chrono::milliseconds read_timeout = SCALE_READ_TIMEOUT;
  std::chrono::milliseconds attempt_limit = SCALE_ATTEMPT_LIMIT;
};

// Up to SCALE_READ_ATTEMPTS attempts, each taking bytes up to the first line
// feed; a time-out, a read error, invalid UTF-8, an over-long line or a blank
// line spends an attempt. An attempt cut short by SCALE_ATTEMPT_LIMIT in the
// middle of a line leaves the rest of that line, up to its line feed or up to
// a silence of a read's whole wait since that line's last byte, to be thrown
// away: only a whole line is ever answered. Gives the first line
// trimmed of Unicode white space, or nullopt when every attempt was spent.
// Writes nothing to the port.
std::optional<std::string> read_scale_line(SerialPort& port, const ScaleTiming& timing = {});

// `text` (valid UTF-8) without the White_Space characters at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace tarnel::devices
