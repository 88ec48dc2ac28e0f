// TCP connections to network printers over Winsock: a connect bounded in
// time, then a non-blocking socket whose waits the caller bounds.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "devices/windows/windows_backend.h"
#include "devices/windows/windows_error.h"

namespace tarnel::devices::windows {
namespace {

constexpr std::size_t kLargestDiscard = 64 * 1024;

// Winsock 2.2, started once for the life of the process. A failed start
// shows itself as the socket call's own error (WSANOTINITIALISED).
void start_winsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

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

// One socket's readiness: the count WSAPoll answers and the events seen.
// Every wait here goes through this single-entry poll: Wine 8's server
// aborts (an assertion in its poll completion) when many polls that name
// one socket more than once, as select's read, write and failure sets do,
// complete under load, and every program of the prefix then hangs.
std::pair<int, SHORT> poll_one(SOCKET s, SHORT events, std::chrono::milliseconds limit) {
  WSAPOLLFD state{s, events, 0};
  const auto ms = std::clamp<std::int64_t>(limit.count(), 0, INT_MAX);
  const int ready = ::WSAPoll(&state, 1, static_cast<INT>(ms));
  return {ready, ready > 0 ? state.revents : SHORT{0}};
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// nullopt once connected.
std::optional<IoError> connect_within(SOCKET s, const sockaddr_storage& address, int length,
                                      std::chrono::milliseconds timeout) {
  if (!set_blocking(s, false)) return os_io_error(::WSAGetLastError());
  // The socket stays non-blocking: every later wait is the caller's.
  const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address), length);
  const int connect_error = rc == 0 ? 0 : ::WSAGetLastError();
  if (rc == 0) return std::nullopt;
  if (connect_error != WSAEWOULDBLOCK) return os_io_error(connect_error);

  const int ready = poll_one(s, POLLWRNORM, timeout).first;
  if (ready == SOCKET_ERROR) return os_io_error(::WSAGetLastError());
  if (ready == 0) return IoError{IoError::Kind::TimedOut, 0, {}};
  int pending = 0;
  int size = sizeof pending;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == SOCKET_ERROR) {
    return os_io_error(::WSAGetLastError());
  }
  if (pending != 0) return os_io_error(pending);
  return std::nullopt;
}

// The connection's TCP state and byte counts as SIO_TCP_INFO (version 0,
// Windows 10 1703 and later) gives them; MinGW's headers do not declare them.
constexpr DWORD kSioTcpInfo = 0xD8000027;
struct TcpInfoV0 {
  int state;  // TCPSTATE
  ULONG mss;
  ULONG64 connection_time_ms;
  BOOLEAN timestamps_enabled;
  ULONG rtt_us;
  ULONG min_rtt_us;
  ULONG bytes_in_flight;
  ULONG cwnd;
  ULONG snd_wnd;
  ULONG rcv_wnd;
  ULONG rcv_buf;
  ULONG64 bytes_out;
  ULONG64 bytes_in;
  ULONG bytes_reordered;
  ULONG bytes_retrans;
  ULONG fast_retrans;
  ULONG dup_acks_in;
  ULONG timeout_episodes;
  UCHAR syn_retrans;
};
// The states in which the peer has acknowledged our end of stream, and so
// every byte before it; and the closed state, reached that way or by a reset.
constexpr int kTcpClosed = 0;
constexpr int kTcpFinWait2 = 6;
constexpr int kTcpTimeWait = 10;

bool tcp_info(SOCKET s, TcpInfoV0& info) {
  DWORD version = 0;
  DWORD length = 0;
  return ::WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &length, nullptr, nullptr) == 0;
}

// Where the system keeps no count of acknowledged bytes, what it holds for
// the printer is kept small: a write that the system has taken whole then
// means that the printer has taken all but the last few KiB of it, and a
// printer that takes nothing stops the write within the stall bound.
constexpr int kUncountedSendBuffer = 8 * 1024;

class WinsockTcpConnection final : public TcpConnection {
 public:
  explicit WinsockTcpConnection(SOCKET s) : s_(s) {}
  ~WinsockTcpConnection() override {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  WinsockTcpConnection(const WinsockTcpConnection&) = delete;
  WinsockTcpConnection& operator=(const WinsockTcpConnection&) = delete;

  TcpReadiness wait(bool for_sending, bool for_incoming, std::chrono::milliseconds limit) override {
    if (!for_sending && !for_incoming) {
      ::Sleep(static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0)));
      return {};
    }
    SHORT events = 0;
    if (for_incoming) events |= POLLRDNORM;
    if (for_sending) events |= POLLWRNORM;
    const auto [ready, seen] = poll_one(s_, events, limit);
    if (ready <= 0) return {};
    // An error or a hang-up is reported by the next call on either side.
    const bool broken = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return {for_sending && (broken || (seen & POLLWRNORM) != 0), for_incoming && (broken || (seen & POLLRDNORM) != 0)};
  }

  TcpStep send_some(std::span<const std::uint8_t> data) override {
    for (;;) {
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
      const int sent = ::send(s_, reinterpret_cast<const char*>(data.data()), chunk, 0);
      if (sent != SOCKET_ERROR) {
        handed_over_ += static_cast<ULONG64>(sent);
        return {static_cast<std::size_t>(sent), false, std::nullopt};
      }
      const int error = ::WSAGetLastError();
      if (error == WSAEINTR) continue;
      if (error == WSAEWOULDBLOCK) return {};
      return {0, false, os_io_error(error)};
    }
  }

  TcpStep discard_incoming() override {
    TcpStep step;
    char sink[4096];
    // A bounded amount per call: a peer that never stops sending must not
    // keep the caller from looking at its clock.
    while (step.count < kLargestDiscard) {
      const int n = ::recv(s_, sink, sizeof sink, 0);
      if (n > 0) {
        step.count += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        // Under Wine a reset can reach recv as an end of stream; the socket's
        // poll state still tells it apart.
        if (reset_by_peer()) {
          step.error = os_io_error(WSAECONNRESET);
        } else {
          step.peer_ended = true;
        }
        return step;
      }
      const int error = ::WSAGetLastError();
      if (error == WSAEINTR) continue;
      if (error != WSAEWOULDBLOCK) step.error = os_io_error(error);
      return step;
    }
    return step;
  }

  std::optional<IoError> end_sending() override {
    if (::shutdown(s_, SD_SEND) == SOCKET_ERROR) return os_io_error(::WSAGetLastError());
    return std::nullopt;
  }

  // From the connection's TCP state: 0 once the peer has acknowledged our
  // end of stream. Where the system does not report it (Windows before 10
  // 1703, Wine), nullopt: the delivery then goes by the printer's end of
  // stream or the grace alone. Closed says nothing either: a reset closes
  // the connection as the acknowledgement of our end does after the
  // printer's own.
  std::optional<std::size_t> unacknowledged() override {
    TcpInfoV0 info{};
    if (!tcp_info(s_, info) || info.state == kTcpClosed) return std::nullopt;
    if (info.state == kTcpFinWait2 || info.state == kTcpTimeWait) return 0;
    // Not yet: what was handed over less what went out (not counting resent
    // bytes) and is no longer in flight. Should the end of stream count as
    // in flight, the count stays at 1 until the state above says it is in.
    const ULONG64 sent = info.bytes_out > info.bytes_retrans ? info.bytes_out - info.bytes_retrans : 0;
    const ULONG64 acknowledged = sent > info.bytes_in_flight ? sent - info.bytes_in_flight : 0;
    return static_cast<std::size_t>(handed_over_ > acknowledged ? handed_over_ - acknowledged : 0);
  }

  void abort() override {
    // A zero linger time makes the close a reset that drops the send queue;
    // a plain close would go on sending it.
    const linger reset{1, 0};
    ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  bool reset_by_peer() {
    const auto [ready, seen] = poll_one(s_, POLLRDNORM, std::chrono::milliseconds::zero());
    return ready == 1 && (seen & POLLERR) != 0;
  }

  SOCKET s_;
  ULONG64 handed_over_ = 0;
};

}  // namespace

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout) {
  start_winsock();
  sockaddr_storage address;
  const int length = to_sockaddr(target, address);
  const SOCKET s = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {nullptr, os_io_error(::WSAGetLastError())};
  if (auto error = connect_within(s, address, length, timeout)) {
    ::closesocket(s);
    return {nullptr, std::move(*error)};
  }
  TcpInfoV0 info{};
  if (!tcp_info(s, info)) {
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kUncountedSendBuffer),
                 sizeof kUncountedSendBuffer);
  }
  return {std::make_unique<WinsockTcpConnection>(s), {}};
}

}  // namespace tarnel::devices::windows
