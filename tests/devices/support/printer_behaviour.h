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
    out << receive_buffer << ' ' << segment_size << ' ' << stall.count() << ' ' << chunk << ' ' << pause.count() << ' ' << read_limit
        << ' ' << close_after.count() << ' ' << static_cast<int>(at_end) << ' ' << end_after.count();
    return out.str();
  }
  static std::optional<PrinterBehaviour> from_text(const std::string& text) {
    std::istringstream in(text);
    PrinterBehaviour b;
    long long stall, pause, close_after, end_after;
    int at_end;
    if (!(in >> b.receive_buffer >> b.segment_size >> stall >> b.chunk >> pause >> b.read_limit >> close_after >> at_end >> end_after)) {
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
// must answer for it.
struct AfterStreamCase {
  const char* what;
  PrinterBehaviour behaviour;
  std::optional<std::string> error;  // nullopt: success; "": any error; else the text
};
// The cases in this order; the printer that keeps its connection open closes
// it after 5 s.
inline constexpr std::size_t kKeepsOpenCase = 3;
inline std::vector<AfterStreamCase> after_stream_cases() {
  using std::chrono::milliseconds;
  PrinterBehaviour drops_at_200ms;
  drops_at_200ms.read_limit = 1024;
  drops_at_200ms.close_after = milliseconds(200);
  PrinterBehaviour drops_at_1s = drops_at_200ms;
  drops_at_1s.close_after = milliseconds(1000);
  PrinterBehaviour keeps_open;
  keeps_open.at_end = PrinterBehaviour::AtEnd::KeepOpen;
  keeps_open.end_after = milliseconds(5000);
  PrinterBehaviour resets_after_last_byte;
  resets_after_last_byte.at_end = PrinterBehaviour::AtEnd::Reset;
  resets_after_last_byte.end_after = milliseconds(300);
  PrinterBehaviour resets_at_once = resets_after_last_byte;
  resets_at_once.end_after = milliseconds(0);
  const char* cut_text = "چاپگر پس از دریافت رسید اتصال را قطع کرد؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.";
  return {
      {"reads 1 KiB and closes 0.2 s later", drops_at_200ms, ""},
      {"reads 1 KiB and closes 1 s later", drops_at_1s, ""},
      {"reads everything and closes", PrinterBehaviour{}, std::nullopt},
      {"reads everything and keeps the connection open", keeps_open, std::nullopt},
      {"reads everything and resets 0.3 s later", resets_after_last_byte, cut_text},
      {"reads everything and resets at once", resets_at_once, cut_text},
  };
}

// A short fingerprint of a byte stream (FNV-1a, 64 bits).
inline std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

}  // namespace tarnel::devices::testing
