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

// A port that hands out chunks at set times after its first read.
class TimedPort final : public SerialPort {
 public:
  explicit TimedPort(std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks)
      : chunks_(std::move(chunks)) {}
  SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) override {
    const auto now = std::chrono::steady_clock::now();
    if (!start_) start_ = now;
    if (next_ == chunks_.size() || *start_ + chunks_[next_].first > now + wait) {
      std::this_thread::sleep_for(wait);
      return {SerialRead::Kind::TimedOut, 0};
    }
    std::this_thread::sleep_until(*start_ + chunks_[next_].first);
    const std::string& bytes = chunks_[next_++].second;
    std::copy(bytes.begin(), bytes.end(), into.begin());
    return {SerialRead::Kind::Bytes, bytes.size()};
  }

 private:
  std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks_;
  std::size_t next_ = 0;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

// An attempt cut by its bound in the middle of a line: what comes before a
// read's whole wait of silence has passed since that line's last byte is its
// tail and is never answered ("5" of "12.5"); a whole line that comes after
// that silence is a new line, and the weight. Each tail and each line comes
// at least 300 ms away from the silence's end, so that a busy machine's late
// wake-ups cannot move it to the other side.
TEST(ScaleReader, AnAttemptCutByItsBoundNeverAnswersTheTailOfItsLine) {
  using std::chrono::milliseconds;
  const ScaleTiming fast{milliseconds(1000), milliseconds(1500)};
  const ScaleTiming standard{};
  struct Case {
    const char* what;
    ScaleTiming timing;
    std::vector<std::pair<milliseconds, std::string>> chunks;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      // Cut at 1.5 s; ".5" comes 0.6 s after "3".
      {"the tail is thrown away; the next whole line is the weight",
       fast,
       {{milliseconds(200), "1"}, {milliseconds(700), "2"}, {milliseconds(1200), "3"}, {milliseconds(1800), ".5\n"},
        {milliseconds(2600), "12.5\n"}},
       "12.5"},
      {"the tail's line feed may come in a later read",
       fast,
       {{milliseconds(200), "1"}, {milliseconds(700), "2"}, {milliseconds(1200), "3"}, {milliseconds(1800), ".5"},
        {milliseconds(2100), "0 kg\r\n7 kg\n"}},
       "7 kg"},
      // Cut at 1.5 s; the next line comes 1.4 read waits after "2".
      {"a line after a read's wait of silence since the cut line's last byte is the weight",
       fast,
       {{milliseconds(200), "1"}, {milliseconds(700), "2"}, {milliseconds(2100), ".5\n"}},
       ".5"},
      // The scale of the field report: cut at 3.0 s, 1.0 s after "2", and
      // the weight 1.8 s or 2.0 s after "2".
      {"a weight 1.8 s after the cut line's last byte",
       standard,
       {{milliseconds(1000), "1"}, {milliseconds(2000), "2"}, {milliseconds(3800), "13.0\r\n"}},
       "13.0"},
      {"a weight 2.0 s after the cut line's last byte",
       standard,
       {{milliseconds(1000), "1"}, {milliseconds(2000), "2"}, {milliseconds(4000), "13.0\r\n"}},
       "13.0"},
      {"the tail 1.2 s after the cut line's last byte still belongs to it",
       standard,
       {{milliseconds(1000), "1"}, {milliseconds(2000), "2"}, {milliseconds(3200), ".5\r\n"},
        {milliseconds(3800), "13.0\r\n"}},
       "13.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimedPort port(c.chunks);
    EXPECT_EQ(read_scale_line(port, c.timing), c.line);
  }
}

// A scale that sends "1", "2" and "3" of a line, the last just before the
// attempt's bound, and then falls silent: after a silence as long as a read
// waits, its next bytes start a fresh line, and that line is the weight.
TEST(ScaleReader, ASilenceEndsTheTailOfACutLine) {
  using std::chrono::milliseconds;
  TimedPort port({{milliseconds(0), "1"}, {milliseconds(1450), "2"}, {milliseconds(2900), "3"},
                  {milliseconds(5500), "13.0\r\n"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_scale_line(port), std::optional<std::string>("13.0"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8000));
}

}  // namespace
}  // namespace tarnel::devices
