#pragma once
// How a loopback printer behaves, and what it received: shared by the Linux
// tests, which play the printer themselves, and the Windows tests, which ask
// the Linux-side test host to play it (the behaviour then travels as a line
// of text, and the log as a size and a hash of the bytes).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::devices::testing {

struct PrinterBehaviour {
  bool ends_first = false;                  // ends its own stream as soon as it accepts
  int receive_buffer = 0;                   // non-zero: a fixed, small window
  int segment_size = 0;                     // non-zero: the largest segment it takes (1460 on Ethernet)
  std::chrono::milliseconds stall{0};       // takes nothing this long after accepting (paper out)
  std::size_t chunk = SIZE_MAX;             // then reads this much at a time...
  std::chrono::milliseconds pause{0};       // ...with this pause after each
  std::size_t read_limit = SIZE_MAX;        // stops reading after this many bytes
  std::chrono::milliseconds close_after{0}; // and closes this long after, leaving the rest unread
  // Once the sender has ended its stream: close at once, keep the connection
  // open for `end_after` and then close, or reset it after `end_after`.
  enum class AtEnd { Close, KeepOpen, Reset };
  AtEnd at_end = AtEnd::Close;
  std::chrono::milliseconds end_after{0};

  std::string text() const {
    std::ostringstream out;
    out << ends_first << ' ' << receive_buffer << ' ' << segment_size << ' ' << stall.count() << ' ' << chunk << ' ' << pause.count() << ' ' << read_limit
        << ' ' << close_after.count() << ' ' << static_cast<int>(at_end) << ' ' << end_after.count();
    return out.str();
  }
  static std::optional<PrinterBehaviour> from_text(const std::string& text) {
    std::istringstream in(text);
    PrinterBehaviour b;
    long long stall, pause, close_after, end_after;
    int at_end;
    if (!(in >> b.ends_first >> b.receive_buffer >> b.segment_size >> stall >> b.chunk >> pause >> b.read_limit >> close_after >> at_end >> end_after)) {
      return std::nullopt;
    }
    b.stall = std::chrono::milliseconds(stall);
    b.pause = std::chrono::milliseconds(pause);
    b.close_after = std::chrono::milliseconds(close_after);
    b.at_end = static_cast<AtEnd>(at_end);
    b.end_after = std::chrono::milliseconds(end_after);
    return b;
  }
};

struct PrinterLog {
  std::vector<std::uint8_t> received;
  // What the printer's system held for it when it began to read: bytes that
  // had arrived before then.
  std::size_t waiting_when_reading_began = 0;
  bool sender_ended = false;  // the sender's orderly end of stream came
};

// What a printer does once it has the whole stream, and what the command
// must answer for it, at a size of stream.
struct AfterStreamCase {
  std::string what;
  PrinterBehaviour behaviour;
  std::size_t size;
  std::optional<std::string> error;  // nullopt: success; "": any error; else the text
  bool keeps_open = false;           // keeps the connection open for 8 s after the stream
};
inline constexpr std::chrono::milliseconds kKeepsOpenFor{8000};
inline std::vector<AfterStreamCase> after_stream_cases() {
  using std::chrono::milliseconds;
  const char* cut_text = "چاپگر پس از دریافت رسید اتصال را قطع کرد؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.";
  const char* ended_first_text =
      "چاپگر پیش از دریافت رسید اتصال را بست؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.";
  constexpr std::size_t kDropsAfter = 1024;
  std::vector<AfterStreamCase> cases;
  // Receipts from a short text one to a large logo, on printers that take
  // them whole into their system at once.
  for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 10, std::size_t{4} << 10,
                                 std::size_t{32} << 10, std::size_t{64} << 10}) {
    const std::string at = " (" + std::to_string(size) + " B)";
    for (const int close_after : {200, 1000}) {
      PrinterBehaviour drops;
      drops.read_limit = kDropsAfter;
      drops.close_after = milliseconds(close_after);
      // Up to its limit the printer has read everything and closes in order.
      std::optional<std::string> answer;
      if (size > kDropsAfter) answer = "";
      cases.push_back({"reads 1 KiB and closes " + std::to_string(close_after) + " ms later" + at, drops, size,
                       answer});
    }
    cases.push_back({"reads everything and closes" + at, PrinterBehaviour{}, size, std::nullopt});
    PrinterBehaviour keeps_open;
    keeps_open.at_end = PrinterBehaviour::AtEnd::KeepOpen;
    keeps_open.end_after = kKeepsOpenFor;
    cases.push_back({"reads everything and keeps the connection open" + at, keeps_open, size, std::nullopt, true});
    for (const int reset_after : {300, 0}) {
      PrinterBehaviour resets;
      resets.at_end = PrinterBehaviour::AtEnd::Reset;
      resets.end_after = milliseconds(reset_after);
      cases.push_back({"reads everything and resets " + std::to_string(reset_after) + " ms later" + at, resets, size,
                       cut_text});
    }
  }
  // A printer that ends its own stream the moment it accepts: its end says
  // nothing about ours. A small window, an Ethernet segment size (which
  // keeps the sender's buffer small) and a stream far larger than both make
  // sure its end is in before the last byte goes out.
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  PrinterBehaviour ends_first;
  ends_first.ends_first = true;
  ends_first.receive_buffer = 4096;
  ends_first.segment_size = 1460;
  cases.push_back({"ends its stream first, then reads everything and closes", ends_first, kLarge, ended_first_text});
  for (const int close_after : {200, 2000}) {
    PrinterBehaviour drops = ends_first;
    drops.read_limit = kLarge - 2048;
    drops.close_after = milliseconds(close_after);
    cases.push_back({"ends its stream first, reads all but 2 KiB and closes " + std::to_string(close_after) +
                         " ms later",
                     drops, kLarge, ""});
  }
  return cases;
}

// A short fingerprint of a byte stream (FNV-1a, 64 bits).
inline std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

}  // namespace tarnel::devices::testing
