// Runs the Windows device tests under Wine beside the real parts they need,
// which a Windows program cannot start itself: a private CUPS scheduler with
// two raw queues that deliver to a loopback printer, and a pseudo-terminal
// that Wine shows as COM9. The tests steer them over a loopback line protocol
// whose port is in TARNEL_TEST_HOST_PORT:
//   job <ms>          -> "ok <hex>" the next job the printer receives, or "none"
//   title <queue>     -> "ok <title>" of the queue's most recent job
//   scale <hex>       -> "ok" once the bytes are written to the scale's line
//   scale-flush       -> "ok" once bytes not yet read from the line are dropped
//   spooler-pause     -> "ok" once the scheduler is stopped where it stands
//   spooler-resume    -> "ok" once it goes on
// Usage: wine_test_host <wine prefix> <command> [arguments...]
#include <arpa/inet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devices/support/hex_bytes.h"
#include "devices/support/loopback.h"
#include "devices/support/private_cups.h"
#include "devices/support/pty_scale.h"

extern char** environ;

namespace {

using namespace tarnel::devices::testing;

struct Parts {
  PrivateCups& cups;
  Listener& printer;
  PtyScale& scale;
};

std::string answer(Parts& parts, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  try {
    if (verb == "job") {
      return "ok " + hex_of(parts.printer.receive_one(std::chrono::milliseconds(std::stoi(rest))).get());
    }
    if (verb == "title") return "ok " + parts.cups.last_job_title(rest);
    if (verb == "scale") {
      parts.scale.send(bytes_of_hex(rest));
      return "ok";
    }
    if (verb == "spooler-pause" || verb == "spooler-resume") {
      parts.cups.set_paused(verb == "spooler-pause");
      return "ok";
    }
    if (verb == "scale-flush") {
      ::tcflush(parts.scale.slave(), TCIFLUSH);
      return "ok";
    }
  } catch (const std::exception& e) {
    return std::string("none ") + e.what();
  }
  return "unknown " + verb;
}

// One request a connection: a line in, a line out.
void serve(Listener& control, Parts& parts, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd waiting{control.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 200) != 1) continue;
    const int peer = ::accept4(control.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    std::string line;
    char c;
    while (::recv(peer, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    const std::string reply = answer(parts, line) + "\n";
    ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(peer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <wine prefix> <command> [arguments...]\n", argv[0]);
    return 2;
  }
  PrivateCups cups;  // sets CUPS_SERVER for this process and the command
  if (!cups.failure().empty()) {
    std::fprintf(stderr, "wine_test_host: %s\n", cups.failure().c_str());
    return 1;
  }
  Listener printer;
  const std::string queues[] = {"Receipts", "چاپگر_آشپزخانه"};
  for (const std::string& queue : queues) {
    if (!printer.ok() || !cups.add_raw_queue(queue, printer.port())) {
      std::fprintf(stderr, "wine_test_host: no raw queue %s\n", queue.c_str());
      return 1;
    }
  }
  PtyScale scale;
  const std::filesystem::path com9 = std::filesystem::path(argv[1]) / "dosdevices" / "com9";
  std::error_code ignored;
  std::filesystem::remove(com9, ignored);
  std::filesystem::create_symlink(scale.path(), com9, ignored);
  if (!scale.ok() || ignored) {
    std::fprintf(stderr, "wine_test_host: no pseudo-terminal as COM9\n");
    return 1;
  }
  Listener control;
  if (!control.ok()) return 1;
  ::setenv("TARNEL_TEST_HOST_PORT", std::to_string(control.port()).c_str(), 1);

  Parts parts{cups, printer, scale};
  std::atomic<bool> stop{false};
  std::thread server([&] { serve(control, parts, stop); });

  pid_t child = -1;
  int status = 1;
  if (::posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) == 0) {
    ::waitpid(child, &status, 0);
  } else {
    std::fprintf(stderr, "wine_test_host: %s could not be started\n", argv[2]);
  }
  stop = true;
  server.join();
  std::filesystem::remove(com9, ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
