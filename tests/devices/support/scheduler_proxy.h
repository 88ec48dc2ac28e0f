#pragma once
// A proxy in front of a scheduler's socket that plays a slow or hanging print
// server: every connection made to its own socket is forwarded to the
// scheduler, requests at once; the scheduler's answers reach the client late,
// or not at all. A client that closes its connection closes the proxy's
// connection to the scheduler too, as a client of the scheduler itself would.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnel::devices::testing {

class SchedulerProxy {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SchedulerProxy(const std::string& scheduler_socket);
  ~SchedulerProxy();
  SchedulerProxy(const SchedulerProxy&) = delete;
  SchedulerProxy& operator=(const SchedulerProxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  // Point the client at this path instead of the scheduler's.
  const std::string& socket_path() const { return socket_; }

  // Each answer (the scheduler's bytes that follow a request's bytes) reaches
  // the client `delay` after the scheduler sent it.
  void set_answer_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  // Each connection's request bytes are taken from the client at most
  // `bytes` at a time, once a second (0: as fast as they come).
  void set_request_rate(std::size_t bytes) { request_rate_ = bytes; }
  // Once `count` answers have been passed on, no byte of any later answer is.
  void stop_answering_after(int count) { answers_left_ = count; }
  // Runs `action` once, before the request bytes that bring the total
  // forwarded to the scheduler to at least `bytes` are forwarded (0: before
  // the first). For stopping the scheduler at a chosen point of a job.
  void before_request_bytes(std::size_t bytes, std::function<void()> action);

  // When the client last got answer bytes; the proxy's start if never.
  Clock::time_point last_answer_passed() const;

 private:
  void run();

  std::string folder_;
  std::string socket_;
  std::string scheduler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<long long> delay_ms_{0};
  std::atomic<int> answers_left_{-1};  // -1: no limit
  std::atomic<std::size_t> request_rate_{0};
  mutable std::mutex mutex_;
  std::size_t hook_bytes_ = 0;
  std::function<void()> hook_;
  Clock::time_point last_answer_;
  std::thread thread_;
};

}  // namespace tarnel::devices::testing
