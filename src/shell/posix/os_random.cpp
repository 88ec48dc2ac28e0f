/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked. EINTR is retried; any other error is fatal.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "shell/fatal.h"
#include "shell/os_random.h"

namespace tarnel {
void fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("failed to read the system random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
}
}  // namespace tarnel
