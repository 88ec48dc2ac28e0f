// The scale's line assembly over a scripted port: what spends an attempt,
// where the next attempt begins, and the bound on a line that never ends.
#include <gtest/gtest.h>

#include <thread>

#include "devices/scale_reader.h"
#include "devices/support/fake_backend.h"

namespace tarnel::devices {
namespace {

using Step = testing::ScriptedPort::Step;
constexpr auto kBytes = SerialRead::Kind::Bytes;
constexpr auto kTimeOut = SerialRead::Kind::TimedOut;
constexpr auto kFailed = SerialRead::Kind::Failed;

struct Case {
  const char* what;
  std::deque<Step> script;
  std::optional<std::string> line;
};

TEST(ScaleReader, ASilentPortIsReadFiveTimes) {
  bool closed = false;
  testing::ScriptedPort port({}, &closed);
  EXPECT_EQ(read_scale_line(port), std::nullopt);
  EXPECT_EQ(port.reads, SCALE_READ_ATTEMPTS);
}

TEST(ScaleReader, AttemptsAndLines) {
  const std::string long_run(SCALE_LINE_LIMIT, 'x');
  const Case cases[] = {
      {"one read, the rest stays unanswered", {{kBytes, "  12.50 kg\r\nNEXT\n"}}, "12.50 kg"},
      {"a line over several reads", {{kBytes, "1"}, {kBytes, "2.5"}, {kBytes, "0 kg\r"}, {kBytes, "\n"}}, "12.50 kg"},
      {"a blank line spends an attempt", {{kBytes, "\r\n7.25 kg\r\n"}}, "7.25 kg"},
      {"five blank lines", {{kBytes, "\r\n \r\n\t\n\r\n\n9 kg\n"}}, std::nullopt},
      {"four blank lines then a weight", {{kBytes, "\r\n\r\n\r\n\r\n9 kg\n"}}, "9 kg"},
      {"a partial line then a time-out is discarded", {{kBytes, "12.5"}, {kTimeOut, ""}, {kBytes, "8 kg\n"}}, "8 kg"},
      {"a read error spends an attempt", {{kFailed, ""}, {kBytes, "3 kg\n"}}, "3 kg"},
      {"invalid UTF-8 spends an attempt; the next begins after its feed",
       {{kBytes, "\xFF\xFE 3 kg\n4.5 kg\n"}},
       "4.5 kg"},
      {"a line longer than the limit is never answered, not even in part",
       {{kBytes, long_run}, {kBytes, "yyyy\n"}, {kBytes, "5 kg\n"}},
       "5 kg"},
      {"a line at the limit is answered", {{kBytes, long_run.substr(1) + "\n"}}, long_run.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    testing::ScriptedPort port(c.script, &closed);
    EXPECT_EQ(read_scale_line(port), c.line);
  }
}

// A port whose bytes keep coming, never with a line feed.
class TricklePort final : public SerialPort {
 public:
  SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    into[0] = '1';
    return {SerialRead::Kind::Bytes, 1};
  }
  std::vector<std::chrono::milliseconds> waits;
};

TEST(ScaleReader, AnAttemptThatNeverSeesALineFeedEndsAtItsLimit) {
  TricklePort port;
  ScaleTiming timing{std::chrono::milliseconds(100), std::chrono::milliseconds(120)};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_scale_line(port, timing), std::nullopt);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5 * timing.attempt_limit);
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  for (auto wait : port.waits) {
    EXPECT_GT(wait.count(), 0);
    EXPECT_LE(wait, timing.read_timeout);
  }
}

}  // namespace
}  // namespace tarnel::devices
