// Serial ports through termios. The port is held exclusively while open,
// set raw 8N1 without flow control, with DTR and RTS dropped.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "devices/posix/posix_backend.h"
#include "shell/fatal.h"

namespace tarnel::devices::posix {
namespace {

// The rates that have a B-constant; any other goes through set_custom_baud.
std::optional<speed_t> standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 0: return B0;
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return std::nullopt;
  }
}

// The ports held in exclusive mode. Exclusive mode belongs to the terminal
// and stays after the process is gone (a pseudo-terminal's outlives every
// descriptor of this process), so a program that ends while a port is read
// gives it up on its way out.
class HeldPorts;
HeldPorts& held_ports();

class HeldPorts {
 public:
  // Sets exclusive mode on `fd` and keeps it in the list; false (errno set)
  // when that fails or the process is already ending.
  bool hold(int fd) {
    std::call_once(registered_, [] { run_at_process_exit([] { held_ports().release_all(); }); });
    std::lock_guard lock(mutex_);
    if (ending_) {
      errno = EBUSY;
      return false;
    }
    if (::ioctl(fd, TIOCEXCL) < 0) return false;
    fds_.push_back(fd);
    return true;
  }
  // Clears exclusive mode and closes `fd`.
  void release_and_close(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  // Clears exclusive mode on every port still held; none is held after.
  void release_all() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (int fd : fds_) ::ioctl(fd, TIOCNXCL);
  }

 private:
  std::once_flag registered_;
  std::mutex mutex_;
  std::vector<int> fds_;
  bool ending_ = false;
};

HeldPorts& held_ports() {
  static auto* ports = new HeldPorts;  // never destroyed: needed at the very end
  return *ports;
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override { held_ports().release_and_close(fd_); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd waiting{fd_, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready == 0) return {SerialRead::Kind::TimedOut, 0};
      if (ready < 0) {
        if (errno == EINTR) continue;
        return {SerialRead::Kind::Failed, 0};
      }
      const ssize_t got = ::read(fd_, into.data(), into.size());
      if (got > 0) return {SerialRead::Kind::Bytes, static_cast<std::size_t>(got)};
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // 0 after a readiness report is a hang-up, as is EIO.
      return {SerialRead::Kind::Failed, 0};
    }
  }

 private:
  int fd_;
};

// `exclusive` tells whether exclusive mode was set here, so that a failed
// open clears only its own: a port held by another is left as it is held.
int configure(int fd, std::uint32_t baud, bool& exclusive) {
  termios settings{};
  if (::tcgetattr(fd, &settings) < 0) return errno;
  // Nobody else may open or use the port while it is ours. The lock comes
  // first: exclusive mode belongs to the terminal, not to this descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) return errno;
  if (!held_ports().hold(fd)) return errno;
  exclusive = true;

  ::cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  const std::optional<speed_t> speed = standard_speed(baud);
  if (speed && (::cfsetispeed(&settings, *speed) < 0 || ::cfsetospeed(&settings, *speed) < 0)) return errno;
  if (::tcsetattr(fd, TCSANOW, &settings) < 0) return errno;
  if (!speed) {
    if (int error = set_custom_baud(fd, baud)) return error;
  }

  int lines = TIOCM_DTR | TIOCM_RTS;
  // Terminals without modem lines (a pseudo-terminal, for one) refuse this.
  if (::ioctl(fd, TIOCMBIC, &lines) < 0 && errno != ENOTTY && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

std::string serial_device_path(const std::string& port) {
  if (!port.empty() && port.front() == '/') return port;
  return "/dev/" + port;
}

SerialOpen open_serial_port(const std::string& port, std::uint32_t baud) {
  const std::string path = serial_device_path(port);
  // Non-blocking: a port without carrier must not hold the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return SerialOpen{nullptr, port_error_text(error)};
  }
  bool exclusive = false;
  if (const int error = configure(fd, baud, exclusive)) {
    if (exclusive) {
      held_ports().release_and_close(fd);
    } else {
      ::close(fd);
    }
    return SerialOpen{nullptr, port_error_text(error)};
  }
  return SerialOpen{std::make_unique<PosixSerialPort>(fd), {}};
}

}  // namespace tarnel::devices::posix
