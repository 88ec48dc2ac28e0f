// The device commands' own thread: the caller is never held by a command,
// commands run one at a time in the order handed over, and each answers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "devices/device_command_thread.h"
#include "devices/device_commands.h"
#include "devices/support/fake_backend.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Recorded;

TEST(DeviceThread, CommandsRunOneAtATimeInTheOrderHandedOverWithoutHoldingTheCaller) {
  std::mutex mutex;
  std::vector<std::string> started;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> ran_on_caller{false};
  std::vector<std::shared_ptr<Recorded>> recorded;
  std::promise<void> device_ready;
  std::shared_future<void> ready = device_ready.get_future().share();
  {
    DeviceCommandThread thread([&](CommandRequest request) {
      if (std::this_thread::get_id() == caller) ran_on_caller = true;
      if (running.fetch_add(1) != 0) ++overlaps;
      {
        std::lock_guard lock(mutex);
        started.push_back(request.command);
      }
      // The first waits, as a slow device does, until the test lets it go.
      if (request.command == "0") ready.wait();
      --running;
      return_invoke_result(request, InvokeAnswer::ok_json("\"" + request.command + "\""));
    });
    // Handing over never waits for the command that runs: every request is
    // handed over while the first still waits for its device.
    for (int i = 0; i < 8; ++i) {
      recorded.push_back(std::make_shared<Recorded>());
      thread.submit(testing::make_request(std::to_string(i), json::object(), recorded.back()));
    }
    for (auto& r : recorded) EXPECT_FALSE(r->wait(milliseconds(0)));
    device_ready.set_value();
    for (auto& r : recorded) ASSERT_TRUE(r->wait());
  }
  EXPECT_EQ(started, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(ran_on_caller.load());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(recorded[i]->body(), json(std::to_string(i)));
}

TEST(DeviceThread, TheHandlerTakesItsThreeCommandsAndDeclinesOthersAtOnce) {
  for (const char* name : {"list_printer", "read_scale ", "Print_raw", ""}) {
    SCOPED_TRACE(name);
    auto recorded = std::make_shared<Recorded>();
    EXPECT_FALSE(dispatch_device_command(testing::make_request(name, json::object(), recorded)));
    EXPECT_FALSE(recorded->wait(milliseconds(100)));
  }
  // A served command answers from the device thread, not the caller's.
  std::thread::id answered_on;
  auto recorded = std::make_shared<Recorded>();
  CommandRequest request = testing::make_request("read_scale", json{{"baud", 1}}, recorded);
  request.answer = AnswerChannel([&, recorded](InvokeAnswer answer) {
    answered_on = std::this_thread::get_id();
    std::lock_guard lock(recorded->mutex);
    recorded->answered = true;
    recorded->answer = std::move(answer);
    recorded->came.notify_all();
  });
  EXPECT_TRUE(dispatch_device_command(std::move(request)));
  ASSERT_TRUE(recorded->wait());
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_EQ(recorded->error_text(),
            "invalid args `port` for command `read_scale`: command read_scale missing required key port");
}

}  // namespace
}  // namespace tarnel::devices
