// Kept apart: the kernel's termios2 header clashes with the C library's
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace tarnel::devices::posix {

int set_custom_baud(int fd, std::uint32_t baud) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) < 0) return errno;
  settings.c_cflag &= ~CBAUD;
  settings.c_cflag |= BOTHER;
  settings.c_cflag &= ~(CBAUD << IBSHIFT);
  settings.c_cflag |= BOTHER << IBSHIFT;
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &settings) < 0) return errno;
  return 0;
}

}  // namespace tarnel::devices::posix
