#pragma once
// The waits that follow a network delivery once the printer has taken the
// whole stream (its orderly end, or the grace), each on a thread of its own
// so that they never hold the device thread: the command behind a receipt
// runs at once, and each receipt answers when its own wait ends.
//
// At most `limit` waits at a time. One more is held in hand_over until one
// of those ends (each ends within the grace); only then is the device
// thread held, as it was when every wait ran on it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel::devices {

// How many printers may be waited for at once: far more receipts than a
// till prints together, and few enough threads and connections to hold.
inline constexpr std::size_t MOST_PRINTER_END_WAITS = 16;

class PrinterEndWaits {
 public:
  using Wait = std::function<void()>;
  explicit PrinterEndWaits(std::size_t limit = MOST_PRINTER_END_WAITS);
  // Lets every wait handed over run to its end, then joins.
  ~PrinterEndWaits();
  PrinterEndWaits(const PrinterEndWaits&) = delete;
  PrinterEndWaits& operator=(const PrinterEndWaits&) = delete;

  // Runs `wait` on a thread of the set; returns once it is handed over,
  // which is at once unless `limit` waits run.
  void hand_over(Wait wait);

 private:
  void serve();

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Wait> queue_;
  std::size_t taken_ = 0;  // handed over and not yet ended
  std::size_t idle_ = 0;   // threads free for the next wait
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnel::devices
