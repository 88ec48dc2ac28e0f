// list_printers and print_raw "usb" against a private CUPS scheduler whose raw
// queues deliver to loopback listeners.
#include <gtest/gtest.h>

#include <future>

#include "devices/device_commands.h"
#include "devices/support/fake_backend.h"
#include "devices/support/loopback.h"
#include "devices/support/private_cups.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Listener;
using testing::PrivateCups;
using testing::Recorded;

std::shared_ptr<Recorded> call(const std::string& command, json args) {
  return testing::dispatch_and_wait(command, std::move(args));
}

std::shared_ptr<Recorded> print_usb(const std::string& queue, const std::vector<std::uint8_t>& data) {
  return call("print_raw", json{{"kind", "usb"}, {"address", queue}, {"data", data}});
}

TEST(CupsSpooler, ListsEveryQueueAndDeliversTheBytesUnchanged) {
  PrivateCups cups;
  ASSERT_EQ(cups.failure(), "");
  EXPECT_EQ(std::get<std::string>(call("list_printers", json::object())->answer.body), "[]");

  Listener printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(cups.add_raw_queue("Receipts", printer.port()));
  ASSERT_TRUE(cups.add_raw_queue("چاپگر_آشپزخانه", printer.port()));

  auto listed = call("list_printers", json{{"ignored", true}});
  ASSERT_EQ(listed->answer.kind, InvokeAnswer::Kind::Ok);
  const std::string& text = std::get<std::string>(listed->answer.body);
  EXPECT_NE(text.find(R"({"name":"Receipts","kind":"usb","address":"Receipts"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"name":"چاپگر_آشپزخانه","kind":"usb","address":"چاپگر_آشپزخانه"})"), std::string::npos)
      << text;
  EXPECT_EQ(json::parse(text).size(), 2u);

  std::vector<std::uint8_t> all_values(256);
  for (int i = 0; i < 256; ++i) all_values[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> large(32 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (const auto& data : {all_values, large}) {
    auto received = printer.receive_one(milliseconds(30000));
    auto printed = print_usb("Receipts", data);
    EXPECT_EQ(printed->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
    EXPECT_EQ(received.get(), data);
  }
  EXPECT_EQ(cups.last_job_title("Receipts"), "Tarnel Receipt");
}

TEST(CupsSpooler, AnEmptyStreamIsRefusedAndLeavesNoJobBehind) {
  PrivateCups cups;
  ASSERT_EQ(cups.failure(), "");
  Listener printer;
  ASSERT_TRUE(cups.add_raw_queue("Receipts", printer.port()));
  const int descriptors = testing::open_descriptor_count();
  auto printed = print_usb("Receipts", {});
  ASSERT_TRUE(printed->is_error());
  EXPECT_EQ(printed->error_text(), "No file in print request. (0x0400)");
  // Checked before asking for the jobs: that query keeps CUPS's own connection.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  EXPECT_EQ(cups.pending_jobs("Receipts"), 0);
}

TEST(CupsSpooler, AnUnknownQueueSaysSo) {
  PrivateCups cups;
  ASSERT_EQ(cups.failure(), "");
  for (const char* queue : {"NoSuchQueue", ""}) {
    auto printed = print_usb(queue, {0x1b, 0x40});
    ASSERT_TRUE(printed->is_error());
    EXPECT_EQ(printed->error_text(), "The printer or class does not exist. (0x0406)") << queue;
  }
}

// A print server that accepts and never answers: both spooler commands end
// within the bound with a text that says so (neither "Success" nor "does not
// exist").
TEST(CupsSpooler, APrintServerThatNeverAnswersGivesAnErrorWithinTheBound) {
  Listener silent;
  ASSERT_TRUE(silent.ok());
  std::future<void> held;
  // Released before `held` is waited for, on every way out.
  struct Release {
    std::promise<void> promise;
    ~Release() { promise.set_value(); }
  } release;
  held = silent.hold_connections(release.promise.get_future().share());
  testing::use_cups_server("127.0.0.1:" + std::to_string(silent.port()));
  const std::pair<const char*, json> calls[] = {
      {"list_printers", json::object()},
      {"print_raw", json{{"kind", "usb"}, {"address", "Receipts"}, {"data", {27, 64}}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const auto start = std::chrono::steady_clock::now();
    auto answered = call(command, args);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answered->is_error());
    EXPECT_EQ(answered->error_text(), "The print spooler did not answer. (0x0502)");
    EXPECT_GE(elapsed, SPOOLER_ANSWER_TIMEOUT - milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(12));
  }
}

TEST(CupsSpooler, AnUnreachableSchedulerIsAnErrorNotAnEmptyList) {
  testing::use_cups_server("/tmp/tarnel-no-scheduler-" + std::to_string(::getpid()) + "/cups.sock");
  auto listed = call("list_printers", json::object());
  ASSERT_TRUE(listed->is_error());
  EXPECT_TRUE(listed->error_text().ends_with("(0x0502)")) << listed->error_text();
  auto printed = print_usb("Receipts", {1});
  ASSERT_TRUE(printed->is_error());
  EXPECT_TRUE(printed->error_text().ends_with("(0x0502)")) << printed->error_text();
}

}  // namespace
}  // namespace tarnel::devices
