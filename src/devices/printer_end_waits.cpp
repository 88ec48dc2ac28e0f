#include "devices/printer_end_waits.h"

#include "shell/fatal.h"

namespace tarnel::devices {

PrinterEndWaits::PrinterEndWaits(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

PrinterEndWaits::~PrinterEndWaits() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PrinterEndWaits::hand_over(Wait wait) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return taken_ < limit_; });
  ++taken_;
  queue_.push_back(std::move(wait));
  // A thread is made only when none is free, so there are never more than
  // `limit` of them; each one stays for the next wait.
  if (idle_ > 0) {
    --idle_;
    work_.notify_one();
  } else {
    threads_.emplace_back([this] { serve(); });
  }
}

void PrinterEndWaits::serve() {
  name_current_thread("printer-ends");
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Wait wait = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_no_unwind([&] { wait(); });
    wait = nullptr;  // the connection and the request go before the room is given back
    lock.lock();
    --taken_;
    ++idle_;
    room_.notify_one();
  }
}

}  // namespace tarnel::devices
