// TCP connections to network printers: a connect bounded in time, then a
// non-blocking socket whose waits the caller bounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

constexpr std::size_t kLargestDiscard = 64 * 1024;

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
  // The socket stays non-blocking: every later wait is the caller's.
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  const int connect_errno = errno;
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

// Asks the system to report on the socket's error queue when the peer
// acknowledges the last byte of each send: that report ends a poll, so the
// wait for the acknowledgement needs no polling. False where it cannot.
bool report_acknowledgements(int fd) {
  const int flags = SOF_TIMESTAMPING_TX_ACK | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
  return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

class PosixTcpConnection final : public TcpConnection {
 public:
  explicit PosixTcpConnection(int fd) : fd_(fd), acknowledgements_reported_(report_acknowledgements(fd)) {}
  ~PosixTcpConnection() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixTcpConnection(const PosixTcpConnection&) = delete;
  PosixTcpConnection& operator=(const PosixTcpConnection&) = delete;

  TcpReadiness wait(bool for_sending, bool for_incoming, std::chrono::milliseconds limit) override {
    const int timeout = static_cast<int>(std::min<std::int64_t>(limit.count(), INT_MAX));
    // Nothing asked: only the time passes (a hung-up socket would end poll at once).
    if (!for_sending && !for_incoming) {
      ::poll(nullptr, 0, timeout);
      return {};
    }
    pollfd waiting{fd_, static_cast<short>((for_sending ? POLLOUT : 0) | (for_incoming ? POLLIN : 0)), 0};
    const int ready = ::poll(&waiting, 1, timeout);
    if (ready <= 0) return {};  // EINTR too: the caller looks at its clock and waits again
    // An acknowledgement report also raises POLLERR: once the reports are
    // taken, what is still raised is the connection's own state.
    while (acknowledgements_reported_ && (waiting.revents & POLLERR) && take_acknowledgement_reports()) {
      waiting.revents = 0;
      if (::poll(&waiting, 1, 0) <= 0) return {};
    }
    // An error or hang-up is reported by the next call on either side.
    const bool broken = (waiting.revents & (POLLERR | POLLHUP)) != 0;
    return {for_sending && (broken || (waiting.revents & POLLOUT)),
            for_incoming && (broken || (waiting.revents & POLLIN))};
  }

  bool wakes_on_acknowledgement() const override { return acknowledgements_reported_; }

  TcpStep send_some(std::span<const std::uint8_t> data) override {
    for (;;) {
      const std::size_t chunk = std::min<std::size_t>(data.size(), INT_MAX);
      // MSG_NOSIGNAL: a printer that hangs up must give EPIPE, not end the process.
      const ssize_t sent = ::send(fd_, data.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return {static_cast<std::size_t>(sent), false, std::nullopt};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return {0, false, os_io_error(errno)};
    }
  }

  TcpStep discard_incoming() override {
    TcpStep step;
    std::uint8_t sink[4096];
    // A bounded amount per call: a peer that never stops sending must not
    // keep the caller from looking at its clock.
    while (step.count < kLargestDiscard) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        step.count += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        step.peer_ended = true;
        return step;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) step.error = os_io_error(errno);
      return step;
    }
    return step;
  }

  std::optional<IoError> end_sending() override {
    if (::shutdown(fd_, SHUT_WR) < 0) return os_io_error(errno);
    ended_ = true;
    return std::nullopt;
  }

  // SIOCOUTQ counts the sequence numbers sent and not acknowledged, and the
  // end of stream that a successful shutdown queues takes one of them until
  // the peer acknowledges it. A reset moves neither end of that count, so
  // after one it still says what the peer had acknowledged before.
  std::optional<std::size_t> unacknowledged() override {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) < 0) return std::nullopt;
    std::size_t outstanding = static_cast<std::size_t>(std::max(queued, 0));
    if (ended_ && outstanding > 0) --outstanding;
    return outstanding;
  }

  void abort() override {
    // A zero linger time makes the close a reset that drops the send queue;
    // a plain close would go on sending it.
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Empties the error queue of acknowledgement reports; true when it held any.
  bool take_acknowledgement_reports() {
    bool took = false;
    for (;;) {
      alignas(cmsghdr) char control[256];
      msghdr message{};
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        if (errno == EINTR) continue;
        return took;
      }
      took = true;
    }
  }

  int fd_;
  bool acknowledgements_reported_;
  bool ended_ = false;  // our end of stream is queued
};

}  // namespace

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout) {
  sockaddr_storage address;
  const socklen_t length = to_sockaddr(target, address);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, os_io_error(errno)};
  if (auto error = connect_within(fd, address, length, timeout)) {
    ::close(fd);
    return {nullptr, std::move(*error)};
  }
  return {std::make_unique<PosixTcpConnection>(fd), {}};
}

}  // namespace tarnel::devices::posix
