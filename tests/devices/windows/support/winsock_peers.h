#pragma once
// Loopback peers for the Windows tests: a TCP listener that plays a network
// printer, and the line protocol to the Linux-side test host (the private
// scheduler and the pseudo-terminal that Wine shows as COM9).
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "devices/support/printer_behaviour.h"

namespace tarnel::devices::testing {

// Starts Winsock for the test's own sockets.
void start_test_winsock();

// The handles of this process that the test host can see from the Linux
// side: the sockets that this process and its wineserver hold, and the other
// openers of COM9's line (Wine's GetProcessHandleCount always answers 0). A
// delivery or read that leaves no socket or port open keeps it.
// kNoHandleCount when the host cannot tell.
inline constexpr unsigned long kNoHandleCount = static_cast<unsigned long>(-1);
unsigned long open_handle_count();

class WinsockListener {
 public:
  // A non-zero `receive_buffer` keeps the window small, so that a sender
  // soon blocks on a peer that stops reading.
  explicit WinsockListener(const std::string& ip = "127.0.0.1", std::uint16_t port = 0, int backlog = 16,
                           int receive_buffer = 0);
  ~WinsockListener();
  WinsockListener(const WinsockListener&) = delete;
  WinsockListener& operator=(const WinsockListener&) = delete;

  bool ok() const { return socket_ != INVALID_SOCKET; }
  std::uint16_t port() const { return port_; }

  // Accepts one connection (within `wait`), sends `reply` at once when given,
  // reads until the peer closes and gives every byte received; after
  // `read_limit` bytes it closes without reading on (the peer then sees a
  // reset). Runs on its own thread.
  std::future<std::vector<std::uint8_t>> receive_one(std::chrono::milliseconds wait, std::string reply = {},
                                                     std::size_t read_limit = SIZE_MAX);

  // A printer that reads slowly and talks meanwhile: accepts one connection,
  // reads at most `chunk` bytes per `pause` and sends one status byte every
  // `status_every`, until the peer ends its stream; gives every byte read.
  struct SlowPace {
    std::size_t chunk = 8192;
    std::chrono::milliseconds pause{2};
    std::chrono::milliseconds status_every{20};
  };
  std::future<std::vector<std::uint8_t>> receive_slowly(std::chrono::milliseconds wait, SlowPace pace);

  // A peer that stops reading: accepts every connection and holds it unread,
  // answering nothing, until `release` is ready; then closes them all.
  std::future<void> hold_connections(std::shared_future<void> release);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// One request to the test host; its answer line, or "" when the host cannot
// be reached (the tests run only through the Wine runner).
std::string ask_test_host(const std::string& line);

// A printer that the test host plays on loopback as `behaviour` says, for
// one connection: its port, or 0 when the host cannot start it.
std::uint16_t start_host_printer(const PrinterBehaviour& behaviour);
// What that printer received, once it is done with its connection.
struct HostPrinterLog {
  std::size_t received = 0;
  std::size_t waiting_when_reading_began = 0;
  bool sender_ended = false;
  std::uint64_t fingerprint = 0;
};
std::optional<HostPrinterLog> host_printer_log(std::uint16_t port);

}  // namespace tarnel::devices::testing
