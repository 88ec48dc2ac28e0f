// list_printers and print_raw "usb" through Wine's spooler, which lists and
// prints through the private CUPS scheduler that the test host started: two
// raw queues, "Receipts" and "چاپگر_آشپزخانه", delivering to one loopback
// printer on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "devices/device_texts.h"
#include "devices/windows/support/device_calls.h"
#include "devices/windows/support/winsock_peers.h"
#include "devices/windows/windows_backend.h"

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
    const SpoolerHandles handles = spooler_handles();
    auto printed = print_usb("Receipts", data);
    EXPECT_EQ(printed->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
    // The job's printer handle closed, and its connection to the scheduler.
    EXPECT_TRUE(spooler_handles_return_to(handles));
    EXPECT_EQ(ask_test_host("job 30000"), "ok " + hex_of(data));
  }
  EXPECT_EQ(ask_test_host("title Receipts"), "ok Tarnel Receipt");
}

TEST(WindowsSpooler, AnUnknownPrinterAnswersTheSystemTextAndTheHresult) {
  const SpoolerHandles handles = spooler_handles();
  for (const std::string name : {"No Such Printer", "چاپگر ناپیدا"}) {
    auto printed = print_usb(name, {0x1b, 0x40});
    ASSERT_TRUE(printed->is_error()) << name;
    const std::string text = printed->error_text();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([^\r\n]*[^\s] \(0x80070709\))"))) << text;
  }
  EXPECT_TRUE(spooler_handles_return_to(handles));
}

// A print server that stops while receipts are printed (its scheduler
// paused) and goes on once three tries have answered. Each try gives up at
// the command's own bound, once no spooler call has returned for the answer
// time-out. Under Wine the first one's job is with the scheduler by then
// (Wine hands a job over inside EndDocPrinter, and neither its AbortPrinter
// nor its job deletion withdraws one), so its answer says that the receipt
// may still print, and it does print once the scheduler goes on. The second
// try waits for the printer's job before it, so it gives up before making
// one: its answer is the plain time-out, and nothing of it may ever print.
// The third, to the other queue, is handed over and held there as the first
// is: its answer carries the note too.
TEST(WindowsSpooler, TriesWhileTheSchedulerIsPausedPrintOnlyWhatTheirAnswersAllow) {
  const std::string kitchen = "چاپگر_آشپزخانه";
  const int receipts_before = jobs_of("Receipts");
  ASSERT_GE(receipts_before, 0) << "run through scripts/test-windows.sh";
  const SpoolerHandles handles = spooler_handles();
  struct Try {
    std::string printer;
    std::vector<std::uint8_t> data;
    std::string text;
    std::chrono::steady_clock::duration elapsed{};
  };
  std::vector<Try> tries{{"Receipts", every_byte_value(), {}},
                         {"Receipts", std::vector<std::uint8_t>(300, 'B'), {}},
                         {kitchen, std::vector<std::uint8_t>(301, 'C'), {}}};
  ASSERT_EQ(ask_test_host("spooler-pause"), "ok");
  for (Try& t : tries) {
    const auto start = std::chrono::steady_clock::now();
    auto printed = print_usb(t.printer, t.data);
    t.elapsed = std::chrono::steady_clock::now() - start;
    t.text = printed->is_error() ? printed->error_text() : "(printed)";
  }
  ASSERT_EQ(ask_test_host("spooler-resume"), "ok");

  const std::regex timed_out(R"([^\r\n]*[^\s] \(0x800705B4\))");
  const std::string note = std::string(kMayStillPrintNote) + " ";
  for (std::size_t i = 0; i < tries.size(); ++i) {
    const std::string& text = tries[i].text;
    const bool noted = text.starts_with(note);
    EXPECT_EQ(noted, i != 1) << i << ": " << text;
    EXPECT_TRUE(std::regex_match(noted ? text.substr(note.size()) : text, timed_out)) << i << ": " << text;
    // All answered while the scheduler was stopped, so by their own bound;
    // none before it. One may add the deletion's wait of a second; the rest
    // of the margin is for a loaded machine, where Wine's waits run long.
    EXPECT_GE(tries[i].elapsed, SPOOLER_ANSWER_TIMEOUT - std::chrono::milliseconds(100)) << i;
    EXPECT_LT(tries[i].elapsed, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(1) + std::chrono::seconds(10)) << i;
  }

  // Once the scheduler goes on, the given-up calls end and give back what
  // they held; a job that any of them handed over is with the scheduler by
  // then.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (windows::spooler_calls_running() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(windows::spooler_calls_running(), 0);
  EXPECT_TRUE(spooler_handles_return_to(handles));
  EXPECT_EQ(jobs_of("Receipts"), receipts_before + 1);
  // Both queues deliver to the host's one printer, in either order: the
  // first receipt prints once, and nothing of a try answered as a plain
  // failure prints.
  std::vector<std::string> printed;
  for (std::string job; (job = ask_test_host(printed.empty() ? "job 30000" : "job 3000")).starts_with("ok ");) {
    printed.push_back(job.substr(3));
  }
  EXPECT_EQ(std::count(printed.begin(), printed.end(), hex_of(tries[0].data)), 1);
  for (const std::string& job : printed) {
    const bool allowed = std::any_of(tries.begin(), tries.end(), [&](const Try& t) {
      return t.text.starts_with(note) && hex_of(t.data) == job;
    });
    EXPECT_TRUE(allowed) << job.size() / 2 << " bytes: " << job.substr(0, 64);
  }
}

}  // namespace
}  // namespace tarnel::devices
