/*
 * Reads one line from a scale that sends on its own, in bounded attempts, and trims it. Bytes read
 * but not yet used stay in one buffer across attempts, so the bytes after a line feed start the
 * next attempt's line. A flag carries a cut-off line into the next attempt so that its tail is
 * dropped. Trimming decodes UTF-8 by hand and relies on the line having passed the well-formedness
 * check first.
 */
#include "devices/scale_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "devices/device_texts.h"
#include "shell/utf8.h"

namespace tarnel::devices {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// This only holds for a valid lead byte. Continuation bytes never reach here because both scans
// start on a lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (length) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> read_scale_line(SerialPort& port, const ScaleTiming& timing) {
  using Clock = std::chrono::steady_clock;
  std::array<std::uint8_t, SCALE_READ_BUFFER_SIZE> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string line;
  // The bytes after an attempt cut short by its bound belong to the line it
  // cut: they are thrown away up to its line feed, so that the tail of a
  // weight ("5" of "12.5") is never taken for a weight. A silence as long as
  // a read waits, counted from the line's last byte, ends that line too: the
  // scale's next bytes start a new one.
  bool in_cut_line = false;
  Clock::time_point last_byte = Clock::now();

  for (int attempt = 0; attempt < SCALE_READ_ATTEMPTS; ++attempt) {
    line.clear();
    bool too_long = false;
    bool complete = false;
    bool cut = false;
    const Clock::time_point deadline = Clock::now() + timing.attempt_limit;
    while (!complete) {
      if (begin == end) {
        // Rounding up keeps 0.3 ms left as 1 ms instead of ending the attempt early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
          cut = true;
          break;
        }
        const std::chrono::milliseconds wait = std::min(timing.read_timeout, left);
        SerialRead read = port.read(buffer, wait);
        if (read.kind != SerialRead::Kind::Bytes) {
          // A time-out counts as a cut only when the wait had been shortened by the deadline. A
          // full-length time-out is a plain silence.
          cut = read.kind == SerialRead::Kind::TimedOut && wait < timing.read_timeout;
          // A whole read wait of silence since the last byte ends any cut line, so the scale's
          // next bytes are treated as new.
          if (read.kind == SerialRead::Kind::TimedOut && Clock::now() - last_byte >= timing.read_timeout) {
            in_cut_line = false;
          }
          break;
        }
        const Clock::time_point arrived = Clock::now();
        if (in_cut_line && arrived - last_byte >= timing.read_timeout) in_cut_line = false;
        last_byte = arrived;
        begin = 0;
        // The count is clamped so that `end` never passes the buffer.
        end = std::min(read.count, buffer.size());
      }
      const auto* first = buffer.data() + begin;
      const auto* feed = static_cast<const std::uint8_t*>(std::memchr(first, '\n', end - begin));
      // `take` includes the line feed, so SCALE_LINE_LIMIT counts it too.
      const std::size_t take = feed ? static_cast<std::size_t>(feed - first) + 1 : end - begin;
      begin += take;
      if (in_cut_line) {
        in_cut_line = feed == nullptr;
        continue;
      }
      // Once the line is too long it stays empty, and reading continues only to find its line
      // feed.
      if (!too_long && line.size() + take > SCALE_LINE_LIMIT) {
        too_long = true;
        line.clear();
      }
      if (!too_long) line.append(reinterpret_cast<const char*>(first), take);
      complete = feed != nullptr;
    }
    // Say "12." came in before the deadline. Then "5\r\n" is thrown away in the next attempt, and
    // the line after it is read.
    if (cut && (!line.empty() || too_long)) in_cut_line = true;
    // Any of these cases spends the attempt while keeping the unread bytes for the next one.
    if (!complete || too_long || !utf8_well_formed(line)) continue;
    std::string_view trimmed = trim_unicode_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tarnel::devices
