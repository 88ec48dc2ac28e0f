// list_printers and print_raw "usb" through Wine's spooler, which lists and
// prints through the private CUPS scheduler that the test host started: two
// raw queues, "Receipts" and "چاپگر_آشپزخانه", delivering to one loopback
// printer on the host.
#include <gtest/gtest.h>

#include <regex>

#include "devices/device_texts.h"
#include "devices/windows/support/device_calls.h"
#include "devices/windows/support/winsock_peers.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using namespace testing;

TEST(WindowsSpooler, ListsTheSchedulersQueuesAsUsbPrinters) {
  for (const json& args : {json::object(), json{{"ignored", true}}, json::array({1, 2})}) {
    auto listed = call_device("list_printers", args);
    ASSERT_EQ(listed->answer.kind, InvokeAnswer::Kind::Ok);
    const std::string& text = std::get<std::string>(listed->answer.body);
    EXPECT_NE(text.find(R"({"name":"Receipts","kind":"usb","address":"Receipts"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"name":"چاپگر_آشپزخانه","kind":"usb","address":"چاپگر_آشپزخانه"})"),
              std::string::npos)
        << text;
    EXPECT_EQ(json::parse(text).size(), 2u) << text;
  }
}

TEST(WindowsSpooler, DeliversEveryByteUnchangedAsOneRawJob) {
  ASSERT_FALSE(ask_test_host("title Receipts").empty()) << "run through scripts/test-windows.sh";
  std::vector<std::uint8_t> large(32 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (const auto& data : {every_byte_value(), large}) {
    const unsigned long handles = open_handle_count();
    auto printed = print_usb("Receipts", data);
    EXPECT_EQ(printed->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
    EXPECT_TRUE(handle_count_returns_to(handles));
    EXPECT_EQ(ask_test_host("job 30000"), "ok " + hex_of(data));
  }
  EXPECT_EQ(ask_test_host("title Receipts"), "ok Tarnel Receipt");
}

TEST(WindowsSpooler, AnUnknownPrinterAnswersTheSystemTextAndTheHresult) {
  const unsigned long handles = open_handle_count();
  for (const std::string name : {"No Such Printer", "چاپگر ناپیدا"}) {
    auto printed = print_usb(name, {0x1b, 0x40});
    ASSERT_TRUE(printed->is_error()) << name;
    const std::string text = printed->error_text();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([^\r\n]*[^\s] \(0x80070709\))"))) << text;
  }
  EXPECT_TRUE(handle_count_returns_to(handles));
}

// A print server that stops while a receipt is printed (its scheduler
// paused) and goes on once the command has answered: the command gives up at
// its own bound, once no spooler call has returned for the answer time-out,
// and says that the receipt may still print. Under Wine it does: Wine hands
// the job to the scheduler inside EndDocPrinter, and neither its AbortPrinter
// nor its job deletion withdraws a job, so the receipt comes out once the
// scheduler goes on (taken here so that it is not mistaken for another's).
TEST(WindowsSpooler, APausedSchedulerEndsThePrintAtTheCommandsOwnBound) {
  const std::vector<std::uint8_t> data = every_byte_value();
  ASSERT_EQ(ask_test_host("spooler-pause"), "ok") << "run through scripts/test-windows.sh";
  const auto start = std::chrono::steady_clock::now();
  auto printed = print_usb("Receipts", data);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ask_test_host("spooler-resume"), "ok");
  ASSERT_TRUE(printed->is_error());
  const std::string text = printed->error_text();
  const std::string note = std::string(kMayStillPrintNote) + " ";
  ASSERT_TRUE(text.starts_with(note)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(note.size()), std::regex(R"([^\r\n]*[^\s] \(0x800705B4\))"))) << text;
  EXPECT_GE(elapsed, SPOOLER_ANSWER_TIMEOUT - std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(4));
  ask_test_host("job 30000");
}

}  // namespace
}  // namespace tarnel::devices
