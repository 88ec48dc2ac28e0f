// list_printers and print_raw "usb" against a private CUPS scheduler whose raw
// queues deliver to loopback listeners.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "devices/device_commands.h"
#include "devices/support/fake_backend.h"
#include "devices/support/loopback.h"
#include "devices/support/private_cups.h"
#include "devices/support/scheduler_proxy.h"
#include "devices/device_texts.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Listener;
using testing::PrivateCups;
using testing::Recorded;
using testing::SchedulerProxy;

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
  EXPECT_EQ(printed->error_text(), "No file in print request. (0x00000400)");
  // Checked before asking for the jobs: that query keeps CUPS's own connection.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  EXPECT_EQ(cups.pending_jobs("Receipts"), 0);
}

TEST(CupsSpooler, AnUnknownQueueSaysSo) {
  PrivateCups cups;
  ASSERT_EQ(cups.failure(), "");
  // A large stream too: the scheduler refuses before it has read the stream.
  const std::vector<std::uint8_t> large(3 << 20, 0x55);
  for (const char* queue : {"NoSuchQueue", ""}) {
    for (const auto& data : {std::vector<std::uint8_t>{0x1b, 0x40}, large}) {
      auto printed = print_usb(queue, data);
      ASSERT_TRUE(printed->is_error());
      EXPECT_EQ(printed->error_text(), "The printer or class does not exist. (0x00000406)") << queue;
    }
  }
}

// A print server that accepts and never answers: both spooler commands end
// within the bound with a text that says so (neither "Success" nor "does not
// exist"); the print adds that the receipt may still print, since its whole
// job went out.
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
    const std::string silent = "The print spooler did not answer. (0x00000502)";
    EXPECT_EQ(answered->error_text(), command == std::string("print_raw") ? may_still_print_text(silent) : silent);
    EXPECT_GE(elapsed, SPOOLER_ANSWER_TIMEOUT - milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(12));
  }
}

TEST(CupsSpooler, AnUnreachableSchedulerIsAnErrorNotAnEmptyList) {
  testing::use_cups_server("/tmp/tarnel-no-scheduler-" + std::to_string(::getpid()) + "/cups.sock");
  auto listed = call("list_printers", json::object());
  ASSERT_TRUE(listed->is_error());
  EXPECT_TRUE(listed->error_text().ends_with("(0x00000502)")) << listed->error_text();
  auto printed = print_usb("Receipts", {1});
  ASSERT_TRUE(printed->is_error());
  EXPECT_TRUE(printed->error_text().ends_with("(0x00000502)")) << printed->error_text();
}


// A scheduler behind a proxy that delays or withholds its answers, with one
// raw queue "Receipts" that delivers to `printer`.
struct ProxiedScheduler {
  PrivateCups cups;
  Listener printer;
  SchedulerProxy proxy{cups.socket_path()};
  bool ready() {
    if (!cups.failure().empty() || !printer.ok() || !proxy.ok() || !cups.add_raw_queue("Receipts", printer.port())) {
      return false;
    }
    testing::use_cups_server(proxy.socket_path());
    return true;
  }
};

std::vector<std::uint8_t> receipt_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

using Clock = std::chrono::steady_clock;

// The print server answers once, then never again: the spooler print gives
// up 8 s after the last answer, saying the receipt may still print (its job
// went out whole), and a network print sent just after it waits no longer.
TEST(CupsSpoolerBound, AServerThatFallsSilentEndsThePrintEightSecondsAfterItsLastAnswer) {
  ProxiedScheduler server;
  ASSERT_TRUE(server.ready());
  server.proxy.stop_answering_after(1);
  Listener network_printer;
  ASSERT_TRUE(network_printer.ok());
  auto network_received = network_printer.receive_one(std::chrono::seconds(40));

  auto spooled = std::make_shared<testing::Recorded>();
  auto networked = std::make_shared<testing::Recorded>();
  ASSERT_TRUE(dispatch_device_command(testing::make_request(
      "print_raw", json{{"kind", "usb"}, {"address", "Receipts"}, {"data", receipt_of(512)}}, spooled)));
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(dispatch_device_command(testing::make_request(
      "print_raw",
      json{{"kind", "network"}, {"address", "127.0.0.1:" + std::to_string(network_printer.port())}, {"data", {27, 64}}},
      networked)));

  ASSERT_TRUE(spooled->wait(std::chrono::seconds(40)));
  const auto spooler_answered = Clock::now();
  EXPECT_EQ(network_received.get(), (std::vector<std::uint8_t>{27, 64}));
  const auto network_printed = Clock::now();
  ASSERT_TRUE(networked->wait(std::chrono::seconds(5)));
  EXPECT_EQ(std::get<std::string>(networked->answer.body), "null");

  ASSERT_TRUE(spooled->is_error());
  EXPECT_EQ(spooled->error_text(), may_still_print_text("The print spooler did not answer. (0x00000502)"));
  const auto last_answer = server.proxy.last_answer_passed();
  EXPECT_GE(spooler_answered - last_answer, SPOOLER_ANSWER_TIMEOUT - milliseconds(500));
  EXPECT_LT(spooler_answered - last_answer, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(3));
  EXPECT_LT(network_printed - last_answer, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(3));
}

// Every answer of the print server comes late, but it comes: the bound is on
// each wait, not on the whole print, so the job prints and the answer is null.
class CupsSpoolerSlowServer : public ::testing::TestWithParam<int> {};

TEST_P(CupsSpoolerSlowServer, ASlowButAnsweringServerGetsItsJobPrinted) {
  ProxiedScheduler server;
  ASSERT_TRUE(server.ready());
  server.proxy.set_answer_delay(milliseconds(GetParam()));
  const std::vector<std::uint8_t> receipt = receipt_of(4096);
  auto received = server.printer.receive_one(std::chrono::seconds(60));
  auto printed = print_usb("Receipts", receipt);
  ASSERT_TRUE(printed->answered);
  EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
  EXPECT_EQ(received.get(), receipt);
  testing::use_cups_server(server.cups.socket_path());
  EXPECT_EQ(server.cups.pending_jobs("Receipts"), 0);
}

INSTANTIATE_TEST_SUITE_P(AnswerDelays, CupsSpoolerSlowServer, ::testing::Values(1900, 7000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A print server that takes the upload 1 KiB a second and answers as soon as
// it has it all: it is never silent for the bound, so the job prints,
// although the whole print lasts well past the bound. The receipt fits in
// the socket's buffer at once, so the client's writes all return at the
// start and only the server's taking shows that it is still there.
TEST(CupsSpoolerBound, AServerTakingTheUploadAKibibyteASecondGetsItsJobPrinted) {
  ProxiedScheduler server;
  ASSERT_TRUE(server.ready());
  server.proxy.set_request_rate(1024);
  const std::vector<std::uint8_t> receipt = receipt_of(12 * 1024);
  auto received = server.printer.receive_one(std::chrono::seconds(90));
  const auto start = Clock::now();
  auto printed = print_usb("Receipts", receipt);
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(printed->answered);
  EXPECT_FALSE(printed->is_error()) << printed->error_text();
  EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
  EXPECT_EQ(received.get(), receipt);
  // 12 KiB and the request's head at 1 KiB a second take over 12 s: the
  // print did outlast the bound, by 3 s at the least.
  EXPECT_GE(elapsed, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(3));
}

// Queues whose policy asks who prints. The scheduler challenges only once it
// has the whole request; the print answers the challenge with this user's
// local credentials (as `lp` does) on its own connection, and prints once.
// A queue that lets only someone else print refuses at once, with the
// scheduler's own text, and nobody is asked for a password.
TEST(CupsSpoolerCredentials, AQueueThatAsksWhoPrintsGetsTheLocalCredentials) {
  PrivateCups cups;
  ASSERT_EQ(cups.failure(), "");
  Listener printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(cups.add_raw_queue("Locked", printer.port(), "authenticated"));
  ASSERT_TRUE(cups.add_raw_queue("Others", printer.port(), "someone-else"));

  for (const std::size_t size : {std::size_t{100}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> receipt = receipt_of(size);
    auto received = printer.receive_one(std::chrono::seconds(30));
    const auto start = Clock::now();
    auto printed = print_usb("Locked", receipt);
    ASSERT_TRUE(printed->answered);
    EXPECT_FALSE(printed->is_error()) << printed->error_text();
    EXPECT_LT(Clock::now() - start, SPOOLER_ANSWER_TIMEOUT);
    EXPECT_EQ(received.get(), receipt);
  }
  EXPECT_EQ(cups.last_job_title("Locked"), "Tarnel Receipt");
  EXPECT_EQ(cups.job_count("Locked"), 2);

  auto received = printer.receive_one(std::chrono::seconds(3));
  const auto start = Clock::now();
  auto refused = print_usb("Others", receipt_of(100));
  ASSERT_TRUE(refused->is_error());
  EXPECT_TRUE(refused->error_text().ends_with("(0x00000401)") || refused->error_text().ends_with("(0x00000402)"))
      << refused->error_text();
  EXPECT_LT(Clock::now() - start, SPOOLER_ANSWER_TIMEOUT);
  EXPECT_THROW(received.get(), std::runtime_error) << "the refused receipt printed";
  EXPECT_EQ(cups.job_count("Others"), 0);
}

// The print server stops where it stands during a print (SIGSTOP) and goes on
// once the command has answered: the answer is a failure, and nothing prints
// and no job is left, since the unfinished request went with its connection.
struct StopPoint {
  const char* name;
  std::size_t receipt_size;
  std::size_t stop_at_request_byte;  // 0: before the scheduler sees any of it
  bool whole_job_sent;               // the client handed over every byte
};

void PrintTo(const StopPoint& point, std::ostream* out) { *out << point.name; }

class CupsSpoolerStoppedServer : public ::testing::TestWithParam<StopPoint> {};

TEST_P(CupsSpoolerStoppedServer, AServerStoppedDuringAPrintPrintsNothingAfterTheFailure) {
  const StopPoint& point = GetParam();
  ProxiedScheduler server;
  ASSERT_TRUE(server.ready());
  server.proxy.before_request_bytes(point.stop_at_request_byte, [&] { server.cups.set_paused(true); });
  struct Resume {
    PrivateCups& cups;
    ~Resume() { cups.set_paused(false); }
  } resume{server.cups};

  const auto start = Clock::now();
  auto printed = print_usb("Receipts", receipt_of(point.receipt_size));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(printed->is_error());
  const std::string silent = "The print spooler did not answer. (0x00000502)";
  EXPECT_EQ(printed->error_text(), point.whole_job_sent ? may_still_print_text(silent) : silent);
  EXPECT_GE(elapsed, SPOOLER_ANSWER_TIMEOUT - milliseconds(500));
  EXPECT_LT(elapsed, SPOOLER_ANSWER_TIMEOUT + std::chrono::seconds(4));

  auto received = server.printer.receive_one(std::chrono::seconds(4));
  server.cups.set_paused(false);
  EXPECT_THROW(received.get(), std::runtime_error) << "the given-up receipt printed";
  testing::use_cups_server(server.cups.socket_path());
  EXPECT_EQ(server.cups.pending_jobs("Receipts"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    StopPoints, CupsSpoolerStoppedServer,
    ::testing::Values(StopPoint{"BeforeTheRequest", 512, 0, true},
                      StopPoint{"HalfwayThroughALargeReceipt", 4 << 20, 2 << 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::devices
