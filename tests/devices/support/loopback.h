#pragma once
// Loopback TCP peers for the network path, and a count of this process's
// open descriptors to show that nothing was left open.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace tarnel::devices::testing {

int open_descriptor_count();

// A listening socket on a loopback address, port chosen by the kernel unless
// given.
class Listener {
 public:
  // A non-zero `receive_buffer` keeps the window small, so that a sender
  // soon blocks on a peer that stops reading.
  explicit Listener(const std::string& ip = "127.0.0.1", std::uint16_t port = 0, int backlog = 16,
                    int receive_buffer = 0);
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

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tarnel::devices::testing
