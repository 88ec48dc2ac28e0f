/*
 * Test-side Winsock helpers: a one-line protocol to the test host over loopback, and listeners
 * that stand in for network printers. ask_test_host sends a line to the port named by
 * TARNEL_TEST_HOST_PORT and reads one line back; open_handle_count, start_host_printer and
 * host_printer_log parse its "ok ..." answers and answer a failure value otherwise.
 * WinsockListener binds and listens in its constructor and closes its socket in its destructor;
 * receive_one, receive_slowly and hold_connections each run on a std::async thread holding a copy
 * of that socket value, so the listener must outlive the futures they return. ask_test_host and
 * the constructor both call start_test_winsock, which runs WSAStartup once per process.
 */
#include "devices/windows/support/winsock_peers.h"

#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnel::devices::testing {
namespace {

// On a listening socket readable means a connection is waiting; on a connected one, data or the
// peer's close.
bool wait_readable(SOCKET s, std::chrono::milliseconds wait) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  // select takes seconds and microseconds: 1500 ms becomes {1, 500000}.
  timeval limit{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
  // True only when the one socket is ready; a time-out answers 0 and an error -1, both false.
  return ::select(0, &readable, nullptr, nullptr, &limit) == 1;
}

}  // namespace

void start_test_winsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

unsigned long open_handle_count() {
  const std::string answer = ask_test_host("count");
  // rfind at position 0 is a prefix test; an empty answer from a missing host also fails it.
  if (answer.rfind("ok ", 0) != 0) return kNoHandleCount;
  // "ok 17" gives 17, read after the three-character prefix.
  return std::strtoul(answer.c_str() + 3, nullptr, 10);
}

WinsockListener::WinsockListener(const std::string& ip, std::uint16_t port, int backlog, int receive_buffer) {
  start_test_winsock();
  sockaddr_storage storage{};
  int length;
  // A colon marks an IPv6 literal; an address that fails to parse returns before any socket is
  // made.
  if (ip.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1) return;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) != 1) return;
    length = sizeof v4;
  }
  socket_ = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return;
  // Set on the listener before listen, so that accepted connections start with this receive
  // buffer.
  if (receive_buffer > 0) {
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                 sizeof receive_buffer);
  }
  // On a failed bind or listen the socket is closed and marked invalid, so the destructor does not
  // close it twice.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(socket_, backlog) != 0) {
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return;
  }
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

WinsockListener::~WinsockListener() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

std::future<std::vector<std::uint8_t>> WinsockListener::receive_one(std::chrono::milliseconds wait,
                                                                    std::string reply, std::size_t read_limit) {
  // The lambda captures the socket value, not the listener, which is why the listener must stay
  // alive until the future is done.
  return std::async(std::launch::async, [s = socket_, wait, reply, read_limit] {
    if (!wait_readable(s, wait)) throw std::runtime_error("no connection came");
    const SOCKET peer = ::accept(s, nullptr, nullptr);
    if (peer == INVALID_SOCKET) throw std::runtime_error("accept failed");
    // The reply goes out before any reading, as a printer that speaks first on connect.
    if (!reply.empty()) ::send(peer, reply.data(), static_cast<int>(reply.size()), 0);
    std::vector<std::uint8_t> received;
    char buffer[65536];
    // Reading ends at read_limit, at a silence of `wait`, or when the peer closes or fails; with a
    // read_limit of 100, at most 100 bytes are kept.
    while (received.size() < read_limit) {
      if (!wait_readable(peer, wait)) break;
      const int n = ::recv(peer, buffer, static_cast<int>(std::min(sizeof buffer, read_limit - received.size())), 0);
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
    ::closesocket(peer);
    return received;
  });
}

std::future<std::vector<std::uint8_t>> WinsockListener::receive_slowly(std::chrono::milliseconds wait,
                                                                       SlowPace pace) {
  return std::async(std::launch::async, [s = socket_, wait, pace] {
    if (!wait_readable(s, wait)) throw std::runtime_error("no connection came");
    const SOCKET peer = ::accept(s, nullptr, nullptr);
    if (peer == INVALID_SOCKET) throw std::runtime_error("accept failed");
    std::vector<std::uint8_t> received;
    std::vector<char> buffer(pace.chunk);
    // The first status byte goes out before the first read, later ones every status_every.
    auto next_status = std::chrono::steady_clock::now();
    for (;;) {
      if (std::chrono::steady_clock::now() >= next_status) {
        const char status = 0x12;
        ::send(peer, &status, 1, 0);
        // Advances by fixed steps, so after a long wait in select the schedule stays behind and
        // one byte is sent on each pass until it catches up.
        next_status += pace.status_every;
      }
      if (!wait_readable(peer, wait)) break;
      const int n = ::recv(peer, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n <= 0) break;
      received.insert(received.end(), buffer.data(), buffer.data() + n);
      // Each chunk is followed by a pause, which keeps the sender waiting on a full window.
      std::this_thread::sleep_for(pace.pause);
    }
    ::closesocket(peer);
    return received;
  });
}

std::future<void> WinsockListener::hold_connections(std::shared_future<void> release) {
  return std::async(std::launch::async, [s = socket_, release] {
    std::vector<SOCKET> held;
    // The release is polled without blocking; the 50 ms select bound means it is noticed within
    // about that time.
    while (release.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (!wait_readable(s, std::chrono::milliseconds(50))) continue;
      const SOCKET peer = ::accept(s, nullptr, nullptr);
      // Accepted connections are kept open and never read until the release.
      if (peer != INVALID_SOCKET) held.push_back(peer);
    }
    for (SOCKET peer : held) ::closesocket(peer);
  });
}

std::string ask_test_host(const std::string& line) {
  start_test_winsock();
  const char* port = std::getenv("TARNEL_TEST_HOST_PORT");
  // Without the variable the answer is empty, which callers report as not running through the test
  // script.
  if (!port) return {};
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  std::string answer;
  // A failed connect leaves the answer empty.
  if (::connect(s, reinterpret_cast<sockaddr*>(&host), sizeof host) == 0) {
    const std::string request = line + "\n";
    ::send(s, request.data(), static_cast<int>(request.size()), 0);
    char c;
    while (::recv(s, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
  }
  ::closesocket(s);
  return answer;
}

std::uint16_t start_host_printer(const PrinterBehaviour& behaviour) {
  std::istringstream answer(ask_test_host("printer " + behaviour.text()));
  std::string ok;
  unsigned port = 0;
  // "ok 9100" gives 9100; any other answer gives 0.
  if (!(answer >> ok >> port) || ok != "ok") return 0;
  return static_cast<std::uint16_t>(port);
}

std::optional<HostPrinterLog> host_printer_log(std::uint16_t port) {
  std::istringstream answer(ask_test_host("printer-log " + std::to_string(port)));
  std::string ok;
  HostPrinterLog log;
  int ended = 0;
  // The fingerprint is read as hex, the other fields as decimal; any missing field or a first word
  // other than "ok" gives nullopt.
  if (!(answer >> ok >> log.received >> log.waiting_when_reading_began >> ended >> std::hex >> log.fingerprint) ||
      ok != "ok") {
    return std::nullopt;
  }
  log.sender_ended = ended != 0;
  return log;
}

}  // namespace tarnel::devices::testing
