#pragma once
// A blocking system call given a time limit from outside: it runs on a thread
// of its own, and a caller that stops waiting leaves it to finish by itself.
// For calls that have no time-out of their own (a print spooler that does not
// answer holds its caller for as long as it likes).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tarnel::devices {

// The task's result, or nullopt when it had not finished within `limit`.
// The task must own everything it touches: it may outlive the call.
template <typename Task>
auto run_within(std::chrono::milliseconds limit, Task task) -> std::optional<decltype(task())> {
  using Result = decltype(task());
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, task = std::move(task)]() mutable {
    Result result = task();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
  return std::move(shared->result);
}

}  // namespace tarnel::devices
