// The network printer path over Winsock: a connect bounded in time, then
// send until every byte is taken. The socket is closed on every path.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "devices/windows/windows_backend.h"
#include "devices/windows/windows_error.h"

namespace tarnel::devices::windows {
namespace {

// Winsock 2.2, started once for the life of the process. A failed start
// shows itself as the socket call's own error (WSANOTINITIALISED).
void start_winsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

int to_sockaddr(const SocketAddress& target, sockaddr_storage& storage) {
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

timeval to_timeval(std::chrono::milliseconds span) {
  const auto ms = std::max<std::int64_t>(span.count(), 0);
  return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// nullopt once connected.
std::optional<IoError> connect_within(SOCKET s, const sockaddr_storage& address, int length,
                                      std::chrono::milliseconds timeout) {
  if (!set_blocking(s, false)) return os_io_error(::WSAGetLastError());
  const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address), length);
  const int connect_error = rc == 0 ? 0 : ::WSAGetLastError();
  if (!set_blocking(s, true)) return os_io_error(::WSAGetLastError());
  if (rc == 0) return std::nullopt;
  if (connect_error != WSAEWOULDBLOCK) return os_io_error(connect_error);

  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval wait = to_timeval(timeout);
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return os_io_error(::WSAGetLastError());
  if (ready == 0) return IoError{IoError::Kind::TimedOut, 0, {}};
  if (!FD_ISSET(s, &writable)) {
    int pending = 0;
    int size = sizeof pending;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == SOCKET_ERROR) {
      return os_io_error(::WSAGetLastError());
    }
    if (pending != 0) return os_io_error(pending);
  }
  return std::nullopt;
}

// Non-blocking sends, each after a wait for room: a blocking send under Wine
// can miss the peer's reset and never return. A printer that takes nothing
// for kStallLimit ends the write.
constexpr std::chrono::milliseconds kStallLimit{10000};

std::optional<IoError> write_all(SOCKET s, std::span<const std::uint8_t> data) {
  if (!set_blocking(s, false)) return os_io_error(::WSAGetLastError());
  while (!data.empty()) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait = to_timeval(kStallLimit);
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return os_io_error(::WSAGetLastError());
    if (ready == 0) return IoError{IoError::Kind::WriteZero, 0, {}};
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int sent = ::send(s, reinterpret_cast<const char*>(data.data()), chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
      return os_io_error(error);
    }
    if (sent == 0) return IoError{IoError::Kind::WriteZero, 0, {}};
    data = data.subspan(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// Closing a socket that holds unread bytes (a printer's status, for one)
// resets the connection and drops whatever is still queued for the printer.
// What the printer sent is thrown away unread, so the close stays orderly.
void discard_waiting_bytes(SOCKET s) {
  char sink[512];
  while (::recv(s, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace

TcpDelivery tcp_send(const SocketAddress& target, std::span<const std::uint8_t> data,
                     std::chrono::milliseconds connect_timeout) {
  start_winsock();
  sockaddr_storage address;
  const int length = to_sockaddr(target, address);
  Socket socket(::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET) {
    return TcpDelivery::failed(TcpDelivery::Stage::Connect, os_io_error(::WSAGetLastError()));
  }
  if (auto error = connect_within(socket.get(), address, length, connect_timeout)) {
    return TcpDelivery::failed(TcpDelivery::Stage::Connect, std::move(*error));
  }
  if (auto error = write_all(socket.get(), data)) {
    return TcpDelivery::failed(TcpDelivery::Stage::Write, std::move(*error));
  }
  discard_waiting_bytes(socket.get());
  return TcpDelivery::delivered();
}

}  // namespace tarnel::devices::windows
