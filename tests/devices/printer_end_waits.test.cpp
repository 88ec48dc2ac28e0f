// The waits after a printer has taken a receipt: each runs once, beside the
// others, up to the bound; one more is held until one of them ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "devices/printer_end_waits.h"

namespace tarnel::devices {
namespace {

using std::chrono::milliseconds;

TEST(PrinterEndWaits, WaitsRunTogetherUpToTheBoundAndOneMoreIsHeldUntilOneEnds) {
  constexpr std::size_t kLimit = 3;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::atomic<int>> runs(kLimit + 2);
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  std::future<void> last_handed_over;
  {
    PrinterEndWaits waits(kLimit);
    const auto wait = [&](std::size_t i) {
      return [&, i] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ++runs[i];
        release.wait();
        --running;
      };
    };
    // Up to the bound, handing over returns at once and the waits run
    // together: all of them are under way while none has ended.
    for (std::size_t i = 0; i < kLimit; ++i) waits.hand_over(wait(i));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running.load() < static_cast<int>(kLimit) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(running.load(), static_cast<int>(kLimit));
    // One more is held in hand_over while they wait...
    last_handed_over = std::async(std::launch::async, [&] {
      waits.hand_over(wait(kLimit));
      waits.hand_over(wait(kLimit + 1));
    });
    EXPECT_EQ(last_handed_over.wait_for(milliseconds(300)), std::future_status::timeout);
    // ...and goes as soon as they end.
    release_promise.set_value();
    ASSERT_EQ(last_handed_over.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }  // every wait handed over runs to its end before the set is gone
  EXPECT_EQ(most.load(), static_cast<int>(kLimit));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

}  // namespace
}  // namespace tarnel::devices
