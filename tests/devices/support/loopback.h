#pragma once
// Loopback TCP peers for the network path, and a count of this process's
// open descriptors to show that nothing was left open.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "devices/support/printer_behaviour.h"

namespace tarnel::devices::testing {

int open_descriptor_count();

// A listening socket on a loopback address, port chosen by the kernel unless
// given.
class Listener {
 public:
  // A non-zero `receive_buffer` keeps the window small, so that a sender
  // soon blocks on a peer that stops reading; a non-zero `segment_size`
  // gives the connections a network's segment size instead of loopback's.
  explicit Listener(const std::string& ip = "127.0.0.1", std::uint16_t port = 0, int backlog = 16,
                    int receive_buffer = 0, int segment_size = 0);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

  // Accepts one connection (within `wait`), optionally sends `reply` at once,
  // reads until the peer closes and gives every byte received; reads at most
  // `read_limit` bytes and then closes without reading on (the peer then
  // sees a reset). Runs on its own thread.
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

  // A peer that stops reading (a printer with its paper out, a print server
  // that hangs): accepts every connection and holds it unread, answering
  // nothing, until `release` is ready; then closes them all.
  std::future<void> hold_connections(std::shared_future<void> release);

  // A printer that behaves as `behaviour` says (its receive buffer is the
  // listener's): accepts one connection within `wait` and reads it to its end
  // (or to the limit), each read waiting at most `wait`.
  std::future<PrinterLog> serve_printer(std::chrono::milliseconds wait, PrinterBehaviour behaviour);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tarnel::devices::testing
