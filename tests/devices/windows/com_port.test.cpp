// read_scale on a COM port: COM9 is a pseudo-terminal on the test host, which
// writes to its other end what the test asks for.
#include <gtest/gtest.h>

#include <thread>

#include "devices/windows/support/device_calls.h"
#include "devices/windows/support/winsock_peers.h"
#include "devices/windows/windows_backend.h"

namespace tarnel::devices {
namespace {

using std::chrono::milliseconds;
using namespace testing;

constexpr const char* kSilent = "پاسخی از ترازو دریافت نشد";

// Nothing left from an earlier test on the line, then `bytes` on it.
void scale_sends(const std::string& bytes) {
  ASSERT_EQ(ask_test_host("scale-flush"), "ok") << "run through scripts/test-windows.sh";
  if (!bytes.empty()) {
    ASSERT_EQ(ask_test_host("scale " + hex_of(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))), "ok");
  }
}

std::shared_ptr<Recorded> read_scale(const std::string& port) {
  return call_device("read_scale", {{"port", port}, {"baud", 9600}});
}

TEST(WindowsComPort, NamesGetTheDevicePrefixUnlessTheyBeginWithABackslash) {
  EXPECT_EQ(windows::serial_device_name("COM3"), L"\\\\.\\COM3");
  EXPECT_EQ(windows::serial_device_name("COM10"), L"\\\\.\\COM10");
  EXPECT_EQ(windows::serial_device_name("\\\\.\\COM10"), L"\\\\.\\COM10");
  EXPECT_EQ(windows::serial_device_name("\\Device\\Serial0"), L"\\Device\\Serial0");
  EXPECT_EQ(windows::serial_device_name(""), L"\\\\.\\");
}

TEST(WindowsComPort, AnswersTheFirstLineThatIsNotBlankTrimmed) {
  const struct {
    std::string sent;
    std::string port;
    std::string answer;
  } cases[] = {
      {"   12.50 kg\r\n", "COM9", "12.50 kg"},
      {"\r\n\r\n \x02" "7.25 kg\r\n", "COM9", "\x02" "7.25 kg"},
      {"\xD9\xA1\xD9\xA2.5\r\nrest", "\\\\.\\COM9", "\xD9\xA1\xD9\xA2.5"},
  };
  for (const auto& c : cases) {
    scale_sends(c.sent);
    const unsigned long handles = open_handle_count();
    auto read = read_scale(c.port);
    EXPECT_TRUE(handle_count_returns_to(handles));
    ASSERT_EQ(read->answer.kind, InvokeAnswer::Kind::Ok) << std::get<std::string>(read->answer.body);
    EXPECT_EQ(read->body().get<std::string>(), c.answer);
  }
}

TEST(WindowsComPort, ALineThatComesAfterTheOpenIsAnswered) {
  scale_sends("");
  std::thread later([] {
    std::this_thread::sleep_for(milliseconds(500));
    ask_test_host("scale " + hex_of({'4', '2', ' ', 'g', '\r', '\n'}));
  });
  auto read = read_scale("COM9");
  later.join();
  ASSERT_EQ(read->answer.kind, InvokeAnswer::Kind::Ok);
  EXPECT_EQ(read->body().get<std::string>(), "42 g");
}

TEST(WindowsComPort, FiveBlankLinesOrSilenceAnswerTheNoResponseText) {
  scale_sends("\r\n \r\n\t\r\n\r\n\r\n");
  auto blank = read_scale("COM9");
  ASSERT_TRUE(blank->is_error());
  EXPECT_EQ(blank->error_text(), kSilent);

  scale_sends("");
  const unsigned long handles = open_handle_count();
  const auto start = std::chrono::steady_clock::now();
  auto silent = read_scale("COM9");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(handle_count_returns_to(handles));
  ASSERT_TRUE(silent->is_error());
  EXPECT_EQ(silent->error_text(), kSilent);
  // Five waits of 1.5 s.
  EXPECT_GE(elapsed, milliseconds(7400));
  EXPECT_LT(elapsed, milliseconds(11000));
}

// COM99 does not exist; COM8 is a plain file on the test host, which opens
// but is no serial line, so its set-up fails after the open and the port
// must be closed again.
TEST(WindowsComPort, APortThatCannotBeOpenedOrSetUpAnswersThePortAndTheSystemText) {
  for (const std::string port : {"COM99", "COM8"}) {
    const unsigned long handles = open_handle_count();
    auto failed = read_scale(port);
    EXPECT_TRUE(handle_count_returns_to(handles)) << port;
    ASSERT_TRUE(failed->is_error()) << port;
    const std::string prefix = "پورت " + port + ": ";
    const std::string text = failed->error_text();
    ASSERT_GT(text.size(), prefix.size()) << text;
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_NE(text.back(), ' ');
  }
}

}  // namespace
}  // namespace tarnel::devices
