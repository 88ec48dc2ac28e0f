/*
 * Makes a pseudo-terminal pair that plays a scale. Both ends stay open for the object's life, and
 * the slave is put in raw mode so bytes pass through unchanged. send writes to the master.
 * send_later runs at most one delayed-send thread at a time, joined before the next one starts and
 * in the destructor, so its write never outlives the descriptors.
 */
#include "devices/support/pty_scale.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel::devices::testing {

PtyScale::PtyScale() {
  char name[128];
  // openpty writes the slave's path into name; on failure both descriptors are -1, so ok() is
  // false.
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) < 0) {
    master_ = slave_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
}

PtyScale::~PtyScale() {
  if (later_.joinable()) later_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyScale::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    // Loops over partial writes; an error or a zero write abandons the rest silently.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PtyScale::send_later(std::chrono::milliseconds delay, std::string bytes) {
  // Assigning to a still-joinable std::thread would call std::terminate, so the previous send must
  // finish first.
  if (later_.joinable()) later_.join();
  later_ = std::thread([this, delay, bytes = std::move(bytes)] {
    std::this_thread::sleep_for(delay);
    send(bytes);
  });
}

}  // namespace tarnel::devices::testing
