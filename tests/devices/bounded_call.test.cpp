// A blocking call with a time limit from outside: its result when it ends in
// time, nothing when it does not, and the call still finishes by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "devices/bounded_call.h"

namespace tarnel::devices {
namespace {

using namespace std::chrono_literals;

TEST(BoundedCall, GivesTheResultOfACallThatEndsInTime) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> result = run_within(5000ms, [] { return std::string("listed"); });
  EXPECT_EQ(result, "listed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST(BoundedCall, StopsWaitingAtTheLimitAndTheCallFinishesByItself) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::promise<int>>();
  std::future<int> finished_with = finished->get_future();

  const auto start = std::chrono::steady_clock::now();
  std::optional<int> result = run_within(100ms, [released, finished] {
    released.wait();  // a spooler that does not answer until told to
    finished->set_value(7);
    return 7;
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, std::nullopt);
  EXPECT_GE(waited, 95ms);
  EXPECT_LT(waited, 5000ms);

  release->set_value();
  ASSERT_EQ(finished_with.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(finished_with.get(), 7);
}

}  // namespace
}  // namespace tarnel::devices
