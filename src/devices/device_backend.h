#pragma once
// What the device commands need of the operating system: the print spooler,
// a TCP connection and a serial port. Everything above this line (argument
// decoding, the choice of path, address parsing, the scale's line, the texts)
// is the same on every system; each system supplies one backend.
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
  enum class Kind { TimedOut, WriteZero, Os };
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

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // Every printer the spooler knows.
  virtual PrinterListing list_printers() = 0;
  // One raw job carrying the whole stream; nullopt on success, else the
  // spooler's error text. Nothing is left open, nor a failed job queued.
  virtual std::optional<std::string> print_to_spooler(const std::string& printer,
                                                      std::span<const std::uint8_t> data) = 0;
  // Connects within `connect_timeout`, hands over every byte, reads nothing
  // and closes the socket on every path.
  virtual TcpDelivery send_to_socket(const SocketAddress& target, std::span<const std::uint8_t> data,
                                     std::chrono::milliseconds connect_timeout) = 0;
  // Opens the named port for this process alone: raw 8N1 at `baud`, no flow
  // control, DTR and RTS inactive. A setting the port refuses fails the open.
  virtual SerialOpen open_serial(const std::string& port, std::uint32_t baud) = 0;
};

// The backend of the system the program was built for.
DeviceBackend& system_device_backend();

}  // namespace tarnel::devices
