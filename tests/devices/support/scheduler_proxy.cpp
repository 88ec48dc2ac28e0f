/*
 * Relays each client connection made to a private Unix socket, created in a fresh temp folder, to
 * the scheduler's socket, through one background poll loop. Request bytes are buffered per pair
 * and sent once the scheduler's socket is writable. Scheduler bytes are queued with a due time and
 * written to the client once due, unless the answer budget has run out. A pipe wakes the loop to
 * stop it. The mutex guards the hook and the last-answer time shared with the test's thread, while
 * the delay, rate and budget are atomics read on each pass.
 */
#include "devices/support/scheduler_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <vector>

namespace tarnel::devices::testing {
namespace {

using Clock = SchedulerProxy::Clock;

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address{} is zeroed and at most size-1 bytes are copied, so an over-long path is cut short but
  // stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One client connection and the proxy's own connection to the scheduler.
struct Pair {
  int client = -1;
  int scheduler = -1;
  std::string to_scheduler;
  std::deque<std::pair<Clock::time_point, std::string>> to_client;
  // Starts true, so the scheduler's first bytes on a new connection count as the start of an
  // answer.
  bool request_since_answer = true;
  // The default epoch lets a new pair read from its client at once.
  Clock::time_point next_take{};
  // Once set, it is never cleared: every later scheduler byte on this pair is discarded.
  bool answers_dropped = false;
  bool scheduler_ended = false;
  ~Pair() {
    if (client >= 0) ::close(client);
    if (scheduler >= 0) ::close(scheduler);
  }
};

}  // namespace

SchedulerProxy::SchedulerProxy(const std::string& scheduler_socket) : scheduler_(scheduler_socket) {
  last_answer_ = Clock::now();
  char pattern[] = "/tmp/tarnel-proxy-XXXXXX";
  // On any failure below, listener_ stays -1 so ok() is false and no thread starts; the destructor
  // still removes the folder.
  if (!::mkdtemp(pattern)) return;
  folder_ = pattern;
  socket_ = folder_ + "/proxy.sock";
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(socket_);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  // Started last, since run() reads listener_ and wake_ without a lock.
  thread_ = std::thread([this] { run(); });
}

SchedulerProxy::~SchedulerProxy() {
  if (thread_.joinable()) {
    const char stop = 's';
    // Any byte on the pipe sets revents on poll slot 0, and run() then returns.
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void SchedulerProxy::before_request_bytes(std::size_t bytes, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  hook_bytes_ = bytes;
  hook_ = std::move(action);
}

Clock::time_point SchedulerProxy::last_answer_passed() const {
  std::lock_guard lock(mutex_);
  return last_answer_;
}

void SchedulerProxy::run() {
  std::list<Pair> pairs;
  std::size_t forwarded = 0;
  std::vector<char> buffer(65536);
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    const Clock::time_point now = Clock::now();
    // Even with nothing due, poll returns at least every 200 ms.
    Clock::time_point next_due = now + std::chrono::milliseconds(200);
    for (Pair& pair : pairs) {
      const bool answer_due = !pair.to_client.empty() && pair.to_client.front().first <= now;
      if (!pair.to_client.empty()) next_due = std::min(next_due, pair.to_client.front().first);
      const bool may_take = pair.next_take <= now;
      if (!may_take) next_due = std::min(next_due, pair.next_take);
      // Requests are taken only as fast as the scheduler takes them, so that
      // a stopped scheduler stops the client's writing too.
      fds.push_back({pair.client, static_cast<short>((pair.to_scheduler.empty() && may_take ? POLLIN : 0) |
                                                     (answer_due ? POLLOUT : 0)),
                     0});
      fds.push_back({pair.scheduler,
                     static_cast<short>((pair.scheduler_ended ? 0 : POLLIN) | (pair.to_scheduler.empty() ? 0 : POLLOUT)),
                     0});
    }
    // Rounded up so poll never wakes before the due time: 0.3 ms left waits 1 ms. A past due time
    // is clamped to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_due - now);
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0))) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int scheduler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = unix_address(scheduler_);
      // The scheduler connect blocks. If it fails, both sockets are closed, so the client sees its
      // connection end.
      if (client >= 0 && ::connect(scheduler, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        set_nonblocking(client);
        set_nonblocking(scheduler);
        pairs.emplace_back().client = client;
        pairs.back().scheduler = scheduler;
      } else {
        if (client >= 0) ::close(client);
        ::close(scheduler);
      }
    }
    // Entries 2 and 3 belong to the first pair, and so on in list order. Pairs accepted in this
    // pass have no entries yet, and the size check stops before them.
    std::size_t index = 2;
    for (auto it = pairs.begin(); it != pairs.end() && index < fds.size(); index += 2) {
      Pair& pair = *it;
      const short client_events = fds[index].revents;
      const short scheduler_events = fds[index + 1].revents;
      bool closed = false;
      if (client_events & (POLLIN | POLLHUP | POLLERR)) {
        const std::size_t rate = request_rate_.load();
        // With a rate of 100, at most 100 bytes are read, and next_take then keeps this client
        // unread for a second.
        const ssize_t n = ::recv(pair.client, buffer.data(), rate > 0 ? std::min(rate, buffer.size()) : buffer.size(), 0);
        if (n > 0 && rate > 0) pair.next_take = Clock::now() + std::chrono::seconds(1);
        if (n > 0) {
          std::function<void()> action;
          {
            std::lock_guard lock(mutex_);
            // forwarded counts bytes of every pair. The max makes a setting of 0 fire on the first
            // chunk. The action runs outside the lock and before this chunk is queued, so it can
            // stop the scheduler before these bytes reach it.
            if (hook_ && forwarded + static_cast<std::size_t>(n) >= std::max<std::size_t>(hook_bytes_, 1)) {
              action = std::move(hook_);
              hook_ = nullptr;
            }
          }
          if (action) action();
          forwarded += static_cast<std::size_t>(n);
          pair.to_scheduler.append(buffer.data(), static_cast<std::size_t>(n));
          pair.request_since_answer = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          closed = true;  // whatever the scheduler has not taken is dropped with it
        }
      }
      if (!closed && (scheduler_events & POLLOUT) && !pair.to_scheduler.empty()) {
        const ssize_t n = ::send(pair.scheduler, pair.to_scheduler.data(), pair.to_scheduler.size(), MSG_NOSIGNAL);
        if (n > 0) pair.to_scheduler.erase(0, static_cast<std::size_t>(n));
      }
      if (!closed && (scheduler_events & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(pair.scheduler, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          // Only the first chunk after a request spends the budget, so a multi-chunk answer counts
          // once. If the test changed the count meanwhile, the exchange fails and the new value
          // stands.
          if (pair.request_since_answer) {
            pair.request_since_answer = false;
            int left = answers_left_.load();
            if (left == 0) {
              pair.answers_dropped = true;
            } else if (left > 0) {
              answers_left_.compare_exchange_strong(left, left - 1);
            }
          }
          if (!pair.answers_dropped) {
            // The delay is read when each chunk arrives, so each chunk has its own due time.
            pair.to_client.emplace_back(Clock::now() + std::chrono::milliseconds(delay_ms_.load()),
                                        std::string(buffer.data(), static_cast<std::size_t>(n)));
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          pair.scheduler_ended = true;
        }
      }
      if (!closed && (client_events & POLLOUT) && !pair.to_client.empty()) {
        std::string& bytes = pair.to_client.front().second;
        const ssize_t n = ::send(pair.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
          bytes.erase(0, static_cast<std::size_t>(n));
          // A partial send leaves the rest at the front for the next pass. Any bytes sent update
          // last_answer_.
          if (bytes.empty()) pair.to_client.pop_front();
          std::lock_guard lock(mutex_);
          last_answer_ = Clock::now();
        }
      }
      // After the scheduler ends, the pair stays until its queued answers reach the client.
      if (pair.scheduler_ended && pair.to_client.empty()) closed = true;
      // Erasing runs ~Pair, which closes both sockets.
      it = closed ? pairs.erase(it) : std::next(it);
    }
  }
}

}  // namespace tarnel::devices::testing
