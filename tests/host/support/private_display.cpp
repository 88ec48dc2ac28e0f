/*
 * Starts Xvfb in a child with -displayfd pointing at a pipe, reads the display number the server
 * writes there and keeps it as ":N". The destructor terminates and reaps the server. An empty
 * name_ marks failure, while pid_ tracks any started server.
 */
#include "host/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnel {

PrivateDisplay::PrivateDisplay(int width, int height) {
  int ready[2];
  // The pipe has no O_CLOEXEC, so its write end survives exec for Xvfb to write to.
  if (pipe(ready) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb picks a free display and writes its number to the descriptor. It
    // ends with the test process, also when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(ready[0]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 if Xvfb exits without writing.
  close(ready[1]);
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }
  std::string number;
  pollfd waiting{ready[0], POLLIN, 0};
  // Reads one byte per wait of up to 10 s until a newline, end of file, error or silence; "99\n"
  // gives ":99".
  while (poll(&waiting, 1, 10000) > 0) {
    char c;
    if (read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(ready[0]);
  if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  // The server is stopped even when no display number was read.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace tarnel
