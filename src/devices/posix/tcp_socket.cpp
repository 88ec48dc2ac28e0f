// The network printer path: a connect bounded in time, then send until every
// byte is taken. Nothing the printer sends is looked at; the socket is closed
// on every path.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

socklen_t to_sockaddr(const SocketAddress& target, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (target.family == SocketAddress::Family::V4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(target.port);
    std::memcpy(&v4.sin_addr, target.ip.data(), 4);
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(target.port);
  std::memcpy(&v6.sin6_addr, target.ip.data(), 16);
  v6.sin6_scope_id = target.scope_id;
  return sizeof v6;
}

// nullopt once connected.
std::optional<IoError> connect_within(int fd, const sockaddr_storage& address, socklen_t length,
                                      std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return os_io_error(errno);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  const int connect_errno = errno;
  if (::fcntl(fd, F_SETFL, flags) < 0) return os_io_error(errno);
  if (rc == 0) return std::nullopt;
  if (connect_errno != EINPROGRESS) return os_io_error(connect_errno);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return IoError{IoError::Kind::TimedOut, 0, {}};
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready == 0) return IoError{IoError::Kind::TimedOut, 0, {}};
    if (ready < 0) {
      if (errno == EINTR) continue;
      return os_io_error(errno);
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) < 0) return os_io_error(errno);
    if (pending != 0) return os_io_error(pending);
    return std::nullopt;
  }
}

std::optional<IoError> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), INT_MAX);
    // MSG_NOSIGNAL: a printer that hangs up must give EPIPE, not end the process.
    const ssize_t sent = ::send(fd, data.data(), chunk, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return os_io_error(errno);
    }
    if (sent == 0) return IoError{IoError::Kind::WriteZero, 0, {}};
    data = data.subspan(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// Closing a socket that holds unread bytes (a printer's status, for one)
// resets the connection and drops whatever is still queued for the printer.
// What the printer sent is thrown away unread, so the close stays orderly.
void discard_waiting_bytes(int fd) {
  std::uint8_t sink[512];
  for (;;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

}  // namespace

TcpDelivery tcp_send(const SocketAddress& target, std::span<const std::uint8_t> data,
                     std::chrono::milliseconds connect_timeout) {
  sockaddr_storage address;
  const socklen_t length = to_sockaddr(target, address);
  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return TcpDelivery::failed(TcpDelivery::Stage::Connect, os_io_error(errno));
  if (auto error = connect_within(socket.fd(), address, length, connect_timeout)) {
    return TcpDelivery::failed(TcpDelivery::Stage::Connect, std::move(*error));
  }
  if (auto error = write_all(socket.fd(), data)) {
    return TcpDelivery::failed(TcpDelivery::Stage::Write, std::move(*error));
  }
  discard_waiting_bytes(socket.fd());
  return TcpDelivery::delivered();
}

}  // namespace tarnel::devices::posix
