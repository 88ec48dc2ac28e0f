#pragma once
// What the device commands need of the operating system: the print spooler,
// a TCP connection and a serial port. Everything above this line (argument
// decoding, the choice of path, address parsing, the time bounds and the
// write loop of a network delivery, the scale's line, the texts) is the same
// on every system; each system supplies one backend.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnel::devices {

// A numeric socket address; no name is ever looked up.
struct SocketAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> ip{};  // network order; V4 uses the first 4
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // V6 only
  bool operator==(const SocketAddress&) const = default;
};

// A failure of the network path.
struct IoError {
  // CutAfterDelivery: the printer's system acknowledged every byte and then
  // the connection was reset, so the stream may or may not have printed.
  // EndedBeforeStream: the printer ended its own stream before ours went
  // out, so nothing tells whether it read ours to the end.
  enum class Kind { TimedOut, WriteZero, CutAfterDelivery, EndedBeforeStream, Os };
  Kind kind = Kind::Os;
  int code = 0;         // Os: the system's error code
  std::string message;  // Os: the system's message for `code`
};

struct TcpDelivery {
  enum class Stage { Delivered, Connect, Write };
  Stage stage = Stage::Delivered;
  IoError error;  // unless Delivered

  static TcpDelivery delivered() { return {}; }
  static TcpDelivery failed(Stage stage, IoError error) { return {stage, std::move(error)}; }
};

// What one wait on a connection found; both false when the wait ran out.
struct TcpReadiness {
  bool can_send = false;  // send_some would take bytes, or report the error
  bool incoming = false;  // discard_incoming would find bytes, the end of the
                          // peer's stream, or an error
};

// One step of I/O on a connection: the bytes it moved, or its error.
struct TcpStep {
  std::size_t count = 0;
  bool peer_ended = false;       // discard_incoming: the peer ended its stream
  std::optional<IoError> error;  // a failure of the system call
};

// A connected TCP stream in non-blocking mode; destroying it closes the
// socket in order, sending what is still queued. None of its calls waits
// except wait(), so the caller keeps every time bound.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Waits at most `limit` until one of the asked conditions holds. Where
  // wakes_on_acknowledgement(), it may also end early, with nothing ready,
  // as the peer acknowledges bytes handed over.
  virtual TcpReadiness wait(bool for_sending, bool for_incoming, std::chrono::milliseconds limit) = 0;
  // True when a wait that asks for something ends as soon as the peer has
  // acknowledged the last byte of a send_some, so that the caller waiting
  // for the acknowledgement need not look again and again.
  virtual bool wakes_on_acknowledgement() const { return false; }
  // Hands the system what it takes of `data` now; count 0 when it takes
  // nothing at the moment. Never raises SIGPIPE.
  virtual TcpStep send_some(std::span<const std::uint8_t> data) = 0;
  // Reads and throws away what the peer has sent so far (a printer's status
  // bytes), a bounded amount per call; reports the end of the peer's stream.
  virtual TcpStep discard_incoming() = 0;
  // Half-close: the end of our stream follows the bytes already queued.
  virtual std::optional<IoError> end_sending() = 0;
  // Bytes of the stream sent that the peer has not acknowledged yet (0: all
  // arrived); the end of stream that end_sending adds is not one of them.
  // nullopt when the system cannot tell.
  virtual std::optional<std::size_t> unacknowledged() = 0;
  // Resets the connection and closes it at once: whatever is still queued
  // is dropped, so nothing more of the stream reaches the peer. Nothing else
  // may be called afterwards.
  virtual void abort() = 0;
};

struct TcpConnect {
  std::unique_ptr<TcpConnection> connection;
  IoError error;  // when `connection` is null
};

struct PrinterListing {
  bool ok = true;
  std::vector<std::string> names;  // as the spooler gives them, in its order
  std::string error;               // the whole error text when !ok
};

struct SerialRead {
  enum class Kind { Bytes, TimedOut, Failed };
  Kind kind = Kind::TimedOut;
  std::size_t count = 0;  // Bytes: at least 1
};

// An open serial port; destroying it closes the port.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Returns at once with what is waiting; otherwise as soon as the first byte
  // arrives, or TimedOut when none came within `wait`.
  virtual SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) = 0;
};

struct SerialOpen {
  std::unique_ptr<SerialPort> port;
  std::string error;  // the system's text when `port` is null
};

// How long a spooler call may wait for any one answer of the spooler; a
// spooler that keeps answering may take longer in all.
inline constexpr std::chrono::milliseconds SPOOLER_ANSWER_TIMEOUT{8000};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // Every printer the spooler knows. A spooler that has not answered within
  // `answer_timeout` ends the call with a failure that says so, so that a
  // stuck print server never holds the command for long.
  virtual PrinterListing list_printers(std::chrono::milliseconds answer_timeout) = 0;
  // One raw job carrying the whole stream; nullopt on success, else the
  // spooler's error text. Nothing is left open, nor a failed job queued.
  // The same bound as list_printers, on each wait for the spooler. A job
  // given up after the spooler may have taken it is called off where the
  // system can; where that cannot be confirmed, the text says the receipt
  // may still print (may_still_print_text in device_texts.h).
  virtual std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                                      std::chrono::milliseconds answer_timeout) = 0;
  // A TCP connection to `target` made within `timeout`, or the error:
  // IoError::Kind::TimedOut when the time ran out.
  virtual TcpConnect connect_tcp(const SocketAddress& target, std::chrono::milliseconds timeout) = 0;
  // Opens the named port for this process alone: raw 8N1 at `baud`, no flow
  // control, DTR and RTS inactive. A setting the port refuses fails the open.
  virtual SerialOpen open_serial(const std::string& port, std::uint32_t baud) = 0;
};

// The backend of the system the program was built for.
DeviceBackend& system_device_backend();

}  // namespace tarnel::devices
