// print_raw "network" over Winsock against loopback peers in this process.
// Traffic goes to 127.0.0.0/8 and ::1 only.
#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <future>
#include <regex>

#include "devices/windows/support/device_calls.h"
#include "devices/windows/support/winsock_peers.h"

namespace tarnel::devices {
namespace {

using std::chrono::milliseconds;
using namespace testing;

std::string address_of(const std::string& ip, std::uint16_t port) {
  return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WindowsTcp, ThePrinterReceivesExactlyTheBytes) {
  struct Case {
    const char* ip;
    std::vector<std::uint8_t> data;
    std::string status;  // what the printer sends back as soon as it accepts
  };
  const Case cases[] = {
      {"127.0.0.1", every_byte_value(), ""},
      {"127.0.0.1", {}, ""},
      {"::1", every_byte_value(), ""},
      // More than the socket buffers hold, so the status is in before the
      // last send returns; a printer that talks back still gets every byte.
      {"127.0.0.1", stream_of(8 << 20), "\x10\x04\x01 status"},
  };
  for (const Case& c : cases) {
    WinsockListener listener(c.ip, 0, 16, 8192);
    ASSERT_TRUE(listener.ok()) << c.ip;
    const std::string address = address_of(c.ip, listener.port());
    SCOPED_TRACE(address);
    auto received = listener.receive_one(milliseconds(30000), c.status);
    const unsigned long handles = open_handle_count();
    auto printed = print_network(address, c.data);
    EXPECT_EQ(printed->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
    EXPECT_EQ(received.get(), c.data);
    EXPECT_TRUE(handle_count_returns_to(handles));
  }
}

// A printer that reads slowly and sends a status byte every 20 ms, as real
// ones do: a status byte left unread at the close resets the connection and
// drops whatever is still queued, so the printer must get every byte.
TEST(WindowsTcp, APrinterThatTalksWhileReadingSlowlyReceivesEveryByte) {
  for (const std::size_t size : {std::size_t{100'000}, std::size_t{2} << 20}) {
    SCOPED_TRACE(size);
    WinsockListener listener("127.0.0.1", 0, 16, 8192);
    ASSERT_TRUE(listener.ok());
    auto received = listener.receive_slowly(milliseconds(60000), {});
    const std::vector<std::uint8_t> data = stream_of(size);
    const unsigned long handles = open_handle_count();
    auto printed = print_network(address_of("127.0.0.1", listener.port()), data);
    EXPECT_EQ(std::get<std::string>(printed->answer.body), "null");
    const std::vector<std::uint8_t> got = received.get();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(handle_count_returns_to(handles));
  }
}

// A printer that accepts and then takes nothing: an error once nothing was
// taken for 10 s, whether the stream is stuck in the write or already handed
// to the system and waiting for the printer. Never success.
TEST(WindowsTcp, APrinterThatStopsReadingEndsTheCommandWithAnErrorWithinTheBound) {
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {
    SCOPED_TRACE(size);
    WinsockListener listener("127.0.0.1", 0, 16, 4096);
    ASSERT_TRUE(listener.ok());
    const unsigned long handles = open_handle_count();
    std::future<std::pair<std::shared_ptr<Recorded>, std::chrono::steady_clock::duration>> command;
    std::future<void> held;
    {
      // Released on every way out, so that a command that never ends by
      // itself does not hold the test forever.
      struct Release {
        std::promise<void> promise;
        ~Release() { promise.set_value(); }
      } release;
      held = listener.hold_connections(release.promise.get_future().share());
      const std::string address = address_of("127.0.0.1", listener.port());
      command = std::async(std::launch::async, [address, data = stream_of(size)] {
        const auto start = std::chrono::steady_clock::now();
        auto printed = print_network(address, data);
        return std::make_pair(printed, std::chrono::steady_clock::now() - start);
      });
      ASSERT_EQ(command.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    held.get();
    auto [printed, elapsed] = command.get();
    // The stall bound's own text: the answer came from the bound, after all
    // of it, with 10 s left for a busy machine.
    ASSERT_TRUE(printed->is_error());
    EXPECT_EQ(printed->error_text(), "failed to write whole buffer");
    EXPECT_GE(elapsed, milliseconds(9900));
    EXPECT_LT(elapsed, milliseconds(20000));
    EXPECT_TRUE(handle_count_returns_to(handles));
  }
}

struct PrinterRun {
  std::shared_ptr<Recorded> recorded;
  std::chrono::steady_clock::duration elapsed;
  std::optional<HostPrinterLog> log;
};

// Prints a stream of each size to a printer that the test host plays as
// each behaviour says, all at once, so that the slow ones share their
// waiting; then collects what each printer received.
std::vector<PrinterRun> print_to_host_printers(const std::vector<std::pair<PrinterBehaviour, std::size_t>>& runs) {
  std::vector<std::uint16_t> ports;
  for (const auto& run : runs) {
    ports.push_back(start_host_printer(run.first));
    if (ports.back() == 0) {
      ADD_FAILURE() << "no printer from the test host: run through scripts/test-windows.sh";
      return {};
    }
  }
  std::vector<std::future<PrinterRun>> started;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    started.push_back(std::async(std::launch::async, [port = ports[i], size = runs[i].second] {
      nlohmann::json args{{"kind", "network"},
                          {"address", address_of("127.0.0.1", port)},
                          {"data", nlohmann::json::binary(stream_of(size))}};
      const auto start = std::chrono::steady_clock::now();
      auto recorded = dispatch_here("print_raw", std::move(args));
      return PrinterRun{recorded, std::chrono::steady_clock::now() - start, std::nullopt};
    }));
  }
  std::vector<PrinterRun> done;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    done.push_back(started[i].get());
    done.back().log = host_printer_log(ports[i]);
  }
  return done;
}

// A printer out of paper takes nothing for longer than the bound, then
// reads all it can: after the failure answer nothing more of the stream
// reaches it, only what its own system had taken before.
TEST(WindowsTcp, APrinterOutOfPaperGetsNothingMoreAfterTheFailure) {
  // It reads again 20 s on: the answer, due at 10 s, comes before that with
  // 9.5 s left for a busy machine.
  PrinterBehaviour paper_out;
  paper_out.receive_buffer = 4096;
  paper_out.stall = milliseconds(20000);
  const std::vector<PrinterRun> runs = print_to_host_printers({{paper_out, 64 << 10}, {paper_out, 4 << 20}});
  ASSERT_EQ(runs.size(), 2u);
  for (const PrinterRun& run : runs) {
    ASSERT_TRUE(run.recorded->is_error());
    EXPECT_EQ(run.recorded->error_text(), "failed to write whole buffer");
    EXPECT_GE(run.elapsed, milliseconds(9900));
    EXPECT_LT(run.elapsed, paper_out.stall - milliseconds(500));
    ASSERT_TRUE(run.log);
    EXPECT_FALSE(run.log->sender_ended);
    EXPECT_LE(run.log->received, run.log->waiting_when_reading_began);
    EXPECT_LT(run.log->received, std::size_t{64} << 10);
  }
}

// What a printer does once it has the whole stream decides the answer, at
// every size of receipt, here where the system keeps no count of
// acknowledged bytes: success when it ends the stream in order after ours or
// keeps the connection without cutting it for the grace; the "may have
// printed" text when it resets after the last byte or ended its own stream
// before ours; an error when it drops the stream having read a little. Each
// printer is played twice at once.
TEST(WindowsTcp, TheAnswerFollowsWhatThePrinterDoesAfterTakingTheStream) {
  constexpr int kRounds = 2;
  const std::vector<AfterStreamCase> cases = after_stream_cases();
  std::vector<std::pair<PrinterBehaviour, std::size_t>> runs;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& c : cases) runs.emplace_back(c.behaviour, c.size);
  }
  const std::vector<PrinterRun> done = print_to_host_printers(runs);
  ASSERT_EQ(done.size(), runs.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    const AfterStreamCase& c = cases[i % cases.size()];
    const PrinterRun& run = done[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run.recorded->answered);
    ASSERT_TRUE(run.log);
    if (!c.error) {
      EXPECT_EQ(std::get<std::string>(run.recorded->answer.body), "null");
      EXPECT_EQ(run.log->received, c.size);
      EXPECT_EQ(run.log->fingerprint, fingerprint(stream_of(c.size)));
    } else {
      ASSERT_TRUE(run.recorded->is_error()) << std::get<std::string>(run.recorded->answer.body);
      if (!c.error->empty()) {
        EXPECT_EQ(run.recorded->error_text(), *c.error);
      }
    }
    // The printer that keeps its end open: success once the grace has
    // passed, and from the grace, not from the printer's close 8 s later.
    if (c.keeps_open) {
      EXPECT_GE(run.elapsed, milliseconds(1450));
      EXPECT_LT(run.elapsed, kKeepsOpenFor - milliseconds(1000));
    }
  }
}

TEST(WindowsTcp, ARefusedConnectionIsAConnectionError) {
  start_test_winsock();
  // Bound but not listening: the port stays ours and refuses connections.
  const SOCKET holder = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const unsigned long handles = open_handle_count();
  auto printed = print_network("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), {1, 2, 3});
  EXPECT_TRUE(handle_count_returns_to(handles));
  ::closesocket(holder);
  ASSERT_TRUE(printed->is_error());
  const std::string text = printed->error_text();
  EXPECT_TRUE(std::regex_match(text, std::regex("اتصال به چاپگر: [^\\r\\n]*[^\\s] \\(os error 10061\\)"))) << text;
}

TEST(WindowsTcp, APrinterThatHangsUpMidStreamGivesTheBareSystemText) {
  WinsockListener listener("127.0.0.1", 0, 16, 8192);
  ASSERT_TRUE(listener.ok());
  // Reads a little, then closes with data unread: the sender gets a reset.
  auto received = listener.receive_one(milliseconds(30000), {}, 4096);
  const unsigned long handles = open_handle_count();
  auto printed = print_network(address_of("127.0.0.1", listener.port()), stream_of(8 << 20));
  received.get();
  EXPECT_TRUE(handle_count_returns_to(handles));
  ASSERT_TRUE(printed->is_error());
  const std::string text = printed->error_text();
  EXPECT_TRUE(std::regex_match(text, std::regex("[^\\s][^\\r\\n]* \\(os error (10053|10054)\\)"))) << text;
}

TEST(WindowsTcp, AConnectionThatNeverCompletesTimesOutAfterFourSeconds) {
  // A backlog of 0 holds one unaccepted connection; the next one is dropped.
  WinsockListener listener("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.ok());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const unsigned long handles = open_handle_count();
  const auto start = std::chrono::steady_clock::now();
  auto printed = print_network(address_of("127.0.0.1", listener.port()), {1});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(handle_count_returns_to(handles));
  ::closesocket(filler);
  // The connect bound's own text (the system's own time-out is two minutes
  // away and has another text): all of the 4 s, with 10 s left for a busy
  // machine.
  ASSERT_TRUE(printed->is_error());
  EXPECT_EQ(printed->error_text(), "اتصال به چاپگر: connection timed out");
  EXPECT_GE(elapsed, milliseconds(3990));
  EXPECT_LT(elapsed, milliseconds(14000));
}

}  // namespace
}  // namespace tarnel::devices
