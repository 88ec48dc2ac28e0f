// Runs the Windows device tests under Wine beside the real parts they need,
// which a Windows program cannot start itself: a private CUPS scheduler with
// two raw queues that deliver to a loopback printer, a pseudo-terminal that
// Wine shows as COM9, and a plain file that Wine shows as COM8 (it opens, but
// is no serial line, so a port's set-up fails after its open). The tests steer them over a loopback line protocol
// whose port is in TARNEL_TEST_HOST_PORT:
//   job <ms>          -> "ok <hex>" the next job the printer receives, or "none"
//   title <queue>     -> "ok <title>" of the queue's most recent job
//   jobs <queue>      -> "ok <n>": the jobs the scheduler has had for the
//                        queue, in any state
//   scale <hex>       -> "ok" once the bytes are written to the scale's line
//   scale-flush       -> "ok" once bytes not yet read from the line are dropped
//   spooler-pause     -> "ok" once the scheduler is stopped where it stands
//   spooler-resume    -> "ok" once it goes on
//   count             -> "ok <n>": the sockets that the test process and its
//                        wineserver hold, and the other openers of the
//                        scale's line and of COM8's file (Wine's own handle
//                        count is always 0; a socket or port handle left
//                        open shows here)
//   printer <behaviour> -> "ok <port>" of a new loopback printer that behaves
//                        as PrinterBehaviour::text() says, serving one connection
//   printer-log <port> -> "ok <size> <waiting> <ended> <fingerprint>" once that
//                        printer is done: bytes received, bytes its system held
//                        when it began to read, 1 if the sender ended its
//                        stream, and the received bytes' fingerprint in hex
// Usage: wine_test_host <wine prefix> <command> [arguments...]
#include <arpa/inet.h>
#include <cups/cups.h>
#include <poll.h>
#include <signal.h>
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
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <memory>
#include <sstream>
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

struct PlayedPrinter {
  std::unique_ptr<Listener> listener;
  std::future<PrinterLog> log;
};

struct Parts {
  PrivateCups& cups;
  Listener& printer;
  PtyScale& scale;
  std::string not_a_line;  // COM8's file
  std::string prefix;
  std::atomic<pid_t> test_process{-1};
  std::map<std::uint16_t, PlayedPrinter> played;
};

// Open descriptors of `pid` whose target `counts`.
int descriptors_of(pid_t pid, const std::function<bool(const std::string&)>& counts) {
  int found = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && counts(target.string())) ++found;
  }
  return found;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The wineserver of this run's prefix: it holds the system side of every
// socket and port the test process opens.
pid_t wineserver_of(const std::string& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix;
  for (pid_t pid : all_processes()) {
    std::error_code error;
    const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error || exe.find("wineserver") == std::string::npos) continue;
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1) {
      if (environment.compare(at, end - at, wanted) == 0) return pid;
    }
  }
  return -1;
}

std::string count_open(Parts& parts) {
  const pid_t test = parts.test_process.load();
  const pid_t server = wineserver_of(parts.prefix);
  if (test <= 0 || server <= 0) return "none no test process or wineserver";
  const auto socket = [](const std::string& target) { return target.rfind("socket:", 0) == 0; };
  int count = descriptors_of(test, socket) + descriptors_of(server, socket);
  for (pid_t pid : all_processes()) {
    if (pid == ::getpid()) continue;  // the host's own end of the line
    count += descriptors_of(
        pid, [&](const std::string& target) { return target == parts.scale.path() || target == parts.not_a_line; });
  }
  return "ok " + std::to_string(count);
}

std::string start_printer(Parts& parts, const std::string& text) {
  const std::optional<PrinterBehaviour> behaviour = PrinterBehaviour::from_text(text);
  if (!behaviour) return "none bad behaviour";
  auto listener = std::make_unique<Listener>("127.0.0.1", 0, 16, behaviour->receive_buffer, behaviour->segment_size);
  if (!listener->ok()) return "none no listener";
  const std::uint16_t port = listener->port();
  auto log = listener->serve_printer(std::chrono::milliseconds(30000), *behaviour);
  parts.played[port] = PlayedPrinter{std::move(listener), std::move(log)};
  return "ok " + std::to_string(port);
}

std::string printer_log(Parts& parts, const std::string& port) {
  auto found = parts.played.find(static_cast<std::uint16_t>(std::stoi(port)));
  if (found == parts.played.end()) return "none no such printer";
  const PrinterLog log = found->second.log.get();
  parts.played.erase(found);
  std::ostringstream out;
  out << "ok " << log.received.size() << ' ' << log.waiting_when_reading_began << ' ' << (log.sender_ended ? 1 : 0)
      << ' ' << std::hex << fingerprint(log.received);
  return out.str();
}

std::string jobs_of(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(count, jobs);
  if (count < 0) return "none " + std::string(cupsLastErrorString());
  return "ok " + std::to_string(count);
}

std::string answer(Parts& parts, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  try {
    if (verb == "job") {
      return "ok " + hex_of(parts.printer.receive_one(std::chrono::milliseconds(std::stoi(rest))).get());
    }
    if (verb == "title") return "ok " + parts.cups.last_job_title(rest);
    if (verb == "jobs") return jobs_of(rest);
    if (verb == "scale") {
      parts.scale.send(bytes_of_hex(rest));
      return "ok";
    }
    if (verb == "spooler-pause" || verb == "spooler-resume") {
      parts.cups.set_paused(verb == "spooler-pause");
      return "ok";
    }
    if (verb == "count") return count_open(parts);
    if (verb == "printer") return start_printer(parts, rest);
    if (verb == "printer-log") return printer_log(parts, rest);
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
  const std::filesystem::path not_a_line =
      (std::filesystem::absolute(argv[1]) / "not-a-line").lexically_normal();
  const std::filesystem::path com8 = std::filesystem::path(argv[1]) / "dosdevices" / "com8";
  std::ofstream(not_a_line).put('\n');
  std::filesystem::remove(com8, ignored);
  std::filesystem::create_symlink(not_a_line, com8, ignored);
  if (ignored) {
    std::fprintf(stderr, "wine_test_host: no file as COM8\n");
    return 1;
  }
  Listener control;
  if (!control.ok()) return 1;
  ::setenv("TARNEL_TEST_HOST_PORT", std::to_string(control.port()).c_str(), 1);

  Parts parts{cups, printer, scale, not_a_line.string(),
              std::filesystem::absolute(argv[1]).lexically_normal().string()};
  std::atomic<bool> stop{false};
  std::thread server([&] { serve(control, parts, stop); });

  pid_t child = -1;
  int status = 1;
  if (::posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) == 0) {
    // `wine` becomes the test process itself: the same process id.
    parts.test_process = child;
    // A test process whose wineserver is gone (it can abort) waits forever
    // for answers that never come: the run ends at once and says why,
    // rather than at the command's time-out.
    int server_missing_for = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      server_missing_for = wineserver_of(parts.prefix) > 0 ? 0 : server_missing_for + 1;
      if (server_missing_for == 6) {
        std::fprintf(stderr, "wine_test_host: the wineserver ended while the tests ran; ending them\n");
        ::kill(child, SIGKILL);
      }
    }
  } else {
    std::fprintf(stderr, "wine_test_host: %s could not be started\n", argv[2]);
  }
  stop = true;
  server.join();
  std::filesystem::remove(com9, ignored);
  std::filesystem::remove(com8, ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
