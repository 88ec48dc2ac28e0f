/*
 * Plays the far end of TCP connections over loopback. The constructor binds and listens on a
 * numeric IPv4 or IPv6 address and reads back the port. Each serving method starts a std::async
 * thread that accepts from the listening descriptor, plays its part and closes what it accepted
 * before its future becomes ready. The threads capture the descriptor by value, not the Listener,
 * and the destructor closes it, so the Listener has to outlive their futures.
 */
#include "devices/support/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tarnel::devices::testing {

// Counts every entry readdir gives, including "." and ".." and the descriptor opendir itself
// holds, so the result is above the true count by a constant; compare two counts, not a count with
// zero. If /proc cannot be opened the result is 0.
int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

Listener::Listener(const std::string& ip, std::uint16_t port, int backlog, int receive_buffer, int segment_size) {
  sockaddr_storage storage{};
  socklen_t length;
  // A colon anywhere in the text picks IPv6; if the address does not parse, the constructor
  // returns with fd_ still -1, so ok() is false.
  if (ip.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1) return;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) != 1) return;
    length = sizeof v4;
  }
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Both options are set before listen so that accepted connections take them on; a failing
  // setsockopt is ignored.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (segment_size > 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment_size, sizeof segment_size);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) < 0 || ::listen(fd_, backlog) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// poll returns 0 on timeout and -1 on error; either throws, and the exception comes out of the
// future's get().
int accept_within(int fd, std::chrono::milliseconds wait) {
  pollfd pending{fd, POLLIN, 0};
  if (::poll(&pending, 1, static_cast<int>(wait.count())) != 1) throw std::runtime_error("no connection came");
  const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) throw std::runtime_error("accept failed");
  return peer;
}

}  // namespace

std::future<std::vector<std::uint8_t>> Listener::receive_slowly(std::chrono::milliseconds wait, SlowPace pace) {
  return std::async(std::launch::async, [fd = fd_, wait, pace] {
    using Clock = std::chrono::steady_clock;
    const int peer = accept_within(fd, wait);
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(pace.chunk);
    // Starting the schedule at now sends the first status byte before the first read. MSG_DONTWAIT
    // keeps a full send buffer from stalling the reads, and MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    Clock::time_point next_status = Clock::now();
    for (;;) {
      if (Clock::now() >= next_status) {
        const std::uint8_t status = 0x12;
        ::send(peer, &status, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Advancing from the previous deadline rather than from now keeps a fixed rhythm; after a
        // long poll one byte goes out on each pass until the schedule catches up.
        next_status += pace.status_every;
      }
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) break;
      const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.insert(received.end(), buffer.begin(), buffer.begin() + n);
      std::this_thread::sleep_for(pace.pause);
    }
    ::close(peer);
    return received;
  });
}

std::future<void> Listener::hold_connections(std::shared_future<void> release) {
  return std::async(std::launch::async, [fd = fd_, release] {
    std::vector<int> held;
    // The 20 ms poll bounds how long the thread takes to notice release. A failed accept is
    // skipped, and every held descriptor is closed only after release.
    while (release.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      pollfd pending{fd, POLLIN, 0};
      if (::poll(&pending, 1, 20) != 1) continue;
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) held.push_back(peer);
    }
    for (int peer : held) ::close(peer);
  });
}

std::future<PrinterLog> Listener::serve_printer(std::chrono::milliseconds wait, PrinterBehaviour behaviour) {
  return std::async(std::launch::async, [fd = fd_, wait, behaviour] {
    using Behaviour = PrinterBehaviour;
    const int peer = accept_within(fd, wait);
    // Shutting down writing at once sends the printer's end of stream before anything is read.
    if (behaviour.ends_first) ::shutdown(peer, SHUT_WR);
    std::this_thread::sleep_for(behaviour.stall);
    PrinterLog log;
    int waiting = 0;
    // During the stall the kernel keeps queuing incoming bytes, and FIONREAD reports how many were
    // waiting; if ioctl fails the log keeps 0.
    if (::ioctl(peer, FIONREAD, &waiting) == 0) log.waiting_when_reading_began = static_cast<std::size_t>(waiting);
    std::vector<std::uint8_t> buffer(65536);
    std::size_t in_chunk = 0;
    for (;;) {
      if (log.received.size() >= behaviour.read_limit) {
        std::this_thread::sleep_for(behaviour.close_after);
        break;
      }
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) break;
      // Each read is capped so it stops exactly at the read limit and at the chunk boundary. For
      // example, with chunk 1000 and in_chunk 600, room is 400, and the pause follows. With chunk
      // SIZE_MAX, in_chunk never reaches it, so there is no pause.
      const std::size_t room =
          std::min({buffer.size(), behaviour.read_limit - log.received.size(), behaviour.chunk - in_chunk});
      const ssize_t n = ::recv(peer, buffer.data(), room, 0);
      // Only an orderly end (recv returning 0) sets sender_ended; errors, timeouts and the read
      // limit leave it false, so at_end then has no effect.
      if (n <= 0) {
        log.sender_ended = n == 0;
        break;
      }
      log.received.insert(log.received.end(), buffer.begin(), buffer.begin() + n);
      in_chunk += static_cast<std::size_t>(n);
      if (in_chunk == behaviour.chunk) {
        std::this_thread::sleep_for(behaviour.pause);
        in_chunk = 0;
      }
    }
    if (log.sender_ended && behaviour.at_end != Behaviour::AtEnd::Close) {
      std::this_thread::sleep_for(behaviour.end_after);
      if (behaviour.at_end == Behaviour::AtEnd::Reset) {
        // A linger of zero time makes close send a reset instead of an orderly end; KeepOpen only
        // sleeps and then closes normally.
        const linger reset{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
    }
    ::close(peer);
    return log;
  });
}

std::future<std::vector<std::uint8_t>> Listener::receive_one(std::chrono::milliseconds wait, std::string reply,
                                                             std::size_t read_limit) {
  return std::async(std::launch::async, [fd = fd_, wait, reply, read_limit] {
    const int peer = accept_within(fd, wait);
    // The reply goes out before any reading, so the peer can read it while still sending.
    if (!reply.empty()) ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[65536];
    while (received.size() < read_limit) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) break;
      const ssize_t n = ::recv(peer, buffer, std::min(sizeof buffer, read_limit - received.size()), 0);
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
    ::close(peer);
    return received;
  });
}

}  // namespace tarnel::devices::testing
