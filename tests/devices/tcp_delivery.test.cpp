// print_raw "network" against real loopback peers. Traffic goes to
// 127.0.0.0/8 and ::1 only.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "devices/device_commands.h"
#include "devices/tcp_delivery.h"
#include "devices/support/fake_backend.h"
#include "devices/support/loopback.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Listener;
using testing::Recorded;

// The stream as a byte run, as the bridge hands a page's byte array to the
// command: a JSON array of millions of numbers would take the machine
// seconds to build and free, and timed tests would time that.
std::shared_ptr<Recorded> print_network(const std::string& address, const std::vector<std::uint8_t>& data) {
  return testing::dispatch_and_wait("print_raw",
                                    json{{"kind", "network"}, {"address", address}, {"data", json::binary(data)}});
}

std::vector<std::uint8_t> stream_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

TEST(TcpDelivery, ThePrinterReceivesExactlyTheBytes) {
  std::vector<std::uint8_t> all_values(256);
  for (int i = 0; i < 256; ++i) all_values[i] = static_cast<std::uint8_t>(i);
  struct Case {
    const char* ip;
    const char* address_form;  // %s the ip, %u the port
    std::vector<std::uint8_t> data;
    std::string status;  // what the printer sends back as soon as it accepts
  };
  const Case cases[] = {
      {"127.0.0.1", "%s:%u", all_values, ""},
      {"127.0.0.1", "%s:%u", {}, ""},
      {"::1", "[%s]:%u", all_values, ""},
      // More than the send buffer holds, so the status is in before the last
      // send returns; left unread, it would turn the close into a reset that
      // cuts off the stream's tail.
      {"127.0.0.1", "%s:%u", stream_of(8 << 20), "\x10\x04\x01 status"},
  };
  for (const Case& c : cases) {
    // A small window keeps the tail of a large stream queued on the sending
    // side until the sender closes.
    Listener listener(c.ip, 0, 16, 8192);
    ASSERT_TRUE(listener.ok()) << c.ip;
    char address[80];
    std::snprintf(address, sizeof address, c.address_form, c.ip, listener.port());
    SCOPED_TRACE(address);
    const int descriptors = testing::open_descriptor_count();
    auto received = listener.receive_one(milliseconds(30000), c.status);
    auto recorded = print_network(address, c.data);
    EXPECT_EQ(recorded->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(std::get<std::string>(recorded->answer.body), "null");
    EXPECT_EQ(received.get(), c.data);
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

// A printer that reads slowly and sends a status byte every 20 ms, as real
// ones do: a status byte left unread at the close resets the connection and
// drops whatever is still queued, so the printer must get every byte.
TEST(TcpDelivery, APrinterThatTalksWhileReadingSlowlyReceivesEveryByte) {
  for (const std::size_t size : {std::size_t{100'000}, std::size_t{400'000}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    Listener listener("127.0.0.1", 0, 16, 8192);
    ASSERT_TRUE(listener.ok());
    const int descriptors = testing::open_descriptor_count();
    auto received = listener.receive_slowly(milliseconds(30000), {});
    const std::vector<std::uint8_t> data = stream_of(size);
    auto recorded = print_network("127.0.0.1:" + std::to_string(listener.port()), data);
    EXPECT_EQ(std::get<std::string>(recorded->answer.body), "null");
    const std::vector<std::uint8_t> got = received.get();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

// A printer that accepts and then takes nothing (paper out, cover open):
// the command ends with an error once nothing was taken for 10 s, whether
// the stream is stuck in the write or already handed to the system and
// waiting for the printer's acknowledgement. Never success.
TEST(TcpDelivery, APrinterThatStopsReadingEndsTheCommandWithAnErrorWithinTheBound) {
  // Small enough to be all handed to the system at once (the wait is then
  // for the acknowledgement), and far more than any window holds.
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {
    SCOPED_TRACE(size);
    Listener listener("127.0.0.1", 0, 16, 4096);
    ASSERT_TRUE(listener.ok());
    const int descriptors = testing::open_descriptor_count();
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
      const std::string address = "127.0.0.1:" + std::to_string(listener.port());
      command = std::async(std::launch::async, [address, data = stream_of(size)] {
        const auto start = std::chrono::steady_clock::now();
        auto recorded = print_network(address, data);
        return std::make_pair(recorded, std::chrono::steady_clock::now() - start);
      });
      // Far past the bound: a command still running then fails the test.
      ASSERT_EQ(command.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    }
    held.get();
    auto [recorded, elapsed] = command.get();
    // The stall bound's own text, not the system's: the answer came from
    // the bound, after all of it and with 10 s left for a busy machine.
    ASSERT_TRUE(recorded->is_error());
    EXPECT_EQ(recorded->error_text(), "failed to write whole buffer");
    EXPECT_GE(elapsed, PRINTER_STALL_TIMEOUT - milliseconds(100));
    EXPECT_LT(elapsed, PRINTER_STALL_TIMEOUT + milliseconds(10000));
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

struct PrinterRun {
  std::shared_ptr<Recorded> recorded;
  std::chrono::steady_clock::duration elapsed;
  testing::PrinterLog log;
};

// Prints `data` to a loopback printer that behaves as `behaviour`; several
// printers at once, so that the slow ones share their waiting.
std::vector<PrinterRun> print_to_printers(const std::vector<std::pair<testing::PrinterBehaviour, std::size_t>>& runs) {
  std::vector<std::future<PrinterRun>> started;
  for (const auto& [behaviour, size] : runs) {
    started.push_back(std::async(std::launch::async, [behaviour, size] {
      Listener listener("127.0.0.1", 0, 16, behaviour.receive_buffer, behaviour.segment_size);
      if (!listener.ok()) throw std::runtime_error("no listener");
      auto log = listener.serve_printer(milliseconds(40000), behaviour);
      json args{{"kind", "network"},
                {"address", "127.0.0.1:" + std::to_string(listener.port())},
                {"data", json::binary(stream_of(size))}};
      const auto start = std::chrono::steady_clock::now();
      auto recorded = testing::dispatch_here("print_raw", std::move(args));
      const auto elapsed = std::chrono::steady_clock::now() - start;
      return PrinterRun{recorded, elapsed, log.get()};
    }));
  }
  std::vector<PrinterRun> done;
  for (auto& run : started) done.push_back(run.get());
  return done;
}

// A printer's system that acknowledges `ack_step` bytes every `ack_every`
// until `acks_stop`, while the send buffer frees too little to take more
// than the first `first_take` bytes until `writable_after`; it ends its own
// stream once ours has ended and everything is acknowledged.
class TricklingConnection final : public TcpConnection {
 public:
  struct Pace {
    std::size_t first_take;
    milliseconds writable_after;
    std::size_t ack_step;
    milliseconds ack_every;
    milliseconds acks_stop;
  };
  TricklingConnection(Pace pace, bool* aborted) : pace_(pace), aborted_(aborted) {}
  TcpReadiness wait(bool for_sending, bool for_incoming, milliseconds limit) override {
    std::this_thread::sleep_for(std::min(limit, milliseconds(10)));
    const bool room = handed_ < pace_.first_take || since_start() >= pace_.writable_after;
    return {for_sending && room, for_incoming && ended_ && unacknowledged() == 0u};
  }
  TcpStep send_some(std::span<const std::uint8_t> data) override {
    const std::size_t take = since_start() >= pace_.writable_after ? data.size() : pace_.first_take - handed_;
    handed_ += std::min(take, data.size());
    return {std::min(take, data.size()), false, std::nullopt};
  }
  TcpStep discard_incoming() override { return {0, ended_ && unacknowledged() == 0u, std::nullopt}; }
  std::optional<IoError> end_sending() override {
    ended_ = true;
    return std::nullopt;
  }
  std::optional<std::size_t> unacknowledged() override {
    const auto acking = std::min(since_start(), pace_.acks_stop);
    const std::size_t acknowledged = pace_.ack_step * static_cast<std::size_t>(acking / pace_.ack_every);
    return handed_ > acknowledged ? handed_ - acknowledged : 0;
  }
  void abort() override { *aborted_ = true; }

 private:
  milliseconds since_start() const {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_);
  }
  Pace pace_;
  bool* aborted_;
  bool ended_ = false;
  std::size_t handed_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class TricklingBackend final : public DeviceBackend {
 public:
  TricklingBackend(TricklingConnection::Pace pace, bool* aborted) : pace_(pace), aborted_(aborted) {}
  TcpConnect connect_tcp(const SocketAddress&, milliseconds) override {
    return {std::make_unique<TricklingConnection>(pace_, aborted_), {}};
  }
  PrinterListing list_printers(milliseconds) override { return {}; }
  std::optional<std::string> print_to_spooler(const std::string&, std::span<const std::uint8_t>,
                                              milliseconds) override {
    return std::nullopt;
  }
  SerialOpen open_serial(const std::string&, std::uint32_t) override { return {}; }

 private:
  TricklingConnection::Pace pace_;
  bool* aborted_;
};

// Acknowledgements are progress, in the write as after it: a printer whose
// system acknowledges a little at a time is never cut off by the stall
// bound, however long the send buffer stays full. One that stops
// acknowledging is, and the connection is then reset, not closed in order.
TEST(TcpDelivery, AcknowledgementsCountAsProgressAndAStallResetsTheConnection) {
  const TcpTiming timing{milliseconds(4000), milliseconds(300), milliseconds(100)};
  struct Case {
    const char* what;
    TricklingConnection::Pace pace;
    bool delivered;
  };
  const Case cases[] = {
      {"acknowledges 100 bytes every 200 ms while the send buffer stays full for 1 s",
       {1000, milliseconds(1000), 100, milliseconds(200), milliseconds(60000)}, true},
      {"acknowledges nothing after 400 ms", {1000, milliseconds(1000), 100, milliseconds(200), milliseconds(400)},
       false},
  };
  const std::vector<std::uint8_t> data(2000, 0x55);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool aborted = false;
    TricklingBackend backend(c.pace, &aborted);
    SocketAddress target;
    const TcpDelivery delivery = deliver_over_tcp(backend, target, data, timing);
    EXPECT_EQ(delivery.stage, c.delivered ? TcpDelivery::Stage::Delivered : TcpDelivery::Stage::Write)
        << static_cast<int>(delivery.error.kind) << " " << delivery.error.message;
    if (!c.delivered) {
      EXPECT_EQ(delivery.error.kind, IoError::Kind::WriteZero);
    }
    EXPECT_EQ(aborted, !c.delivered);
  }
}

// A printer out of paper: it takes nothing for longer than the bound, then
// reads all it can. The command has answered with a failure by then, and
// from that answer on nothing more of the stream reaches the printer: it
// gets only what its own system had taken before (never the end of the
// stream, with the drawer pulse), whether the stream was stuck in the write
// or all handed to the system.
TEST(TcpDelivery, APrinterOutOfPaperGetsNothingMoreAfterTheFailure) {
  // It reads again 20 s on: the answer, due at 10 s, comes before that with
  // 9.5 s left for a busy machine.
  testing::PrinterBehaviour paper_out;
  paper_out.receive_buffer = 4096;
  paper_out.stall = milliseconds(20000);
  const std::vector<PrinterRun> runs = print_to_printers({{paper_out, 64 << 10}, {paper_out, 4 << 20}});
  for (const PrinterRun& run : runs) {
    ASSERT_TRUE(run.recorded->is_error());
    EXPECT_EQ(run.recorded->error_text(), "failed to write whole buffer");
    EXPECT_GE(run.elapsed, PRINTER_STALL_TIMEOUT - milliseconds(100));
    EXPECT_LT(run.elapsed, paper_out.stall - milliseconds(500));  // answered before the printer read again
    EXPECT_FALSE(run.log.sender_ended);
    EXPECT_LE(run.log.received.size(), run.log.waiting_when_reading_began);
    EXPECT_LT(run.log.received.size(), std::size_t{64} << 10);
  }
}

// What a printer does once it has every byte decides the answer, at every
// size of receipt: success only when it ends the stream in order after ours,
// or keeps the connection and does not cut it within the grace. A printer
// that cuts the connection after its system acknowledged everything may or
// may not have printed, and one that ended its own stream before ours gives
// no sign that it read it: the answer says so. One that never took the
// stream gets an error. Each printer is played three times at once, so that
// a race between the last acknowledgement and the printer's reset shows.
TEST(TcpDelivery, TheAnswerFollowsWhatThePrinterDoesAfterTakingTheStream) {
  constexpr int kRounds = 3;
  const std::vector<testing::AfterStreamCase> cases = testing::after_stream_cases();
  std::vector<std::pair<testing::PrinterBehaviour, std::size_t>> runs;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& c : cases) runs.emplace_back(c.behaviour, c.size);
  }
  const std::vector<PrinterRun> done = print_to_printers(runs);
  for (std::size_t i = 0; i < done.size(); ++i) {
    const testing::AfterStreamCase& c = cases[i % cases.size()];
    const PrinterRun& run = done[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run.recorded->answered);
    if (!c.error) {
      EXPECT_EQ(std::get<std::string>(run.recorded->answer.body), "null");
      EXPECT_TRUE(run.log.received == stream_of(c.size));
    } else {
      ASSERT_TRUE(run.recorded->is_error()) << std::get<std::string>(run.recorded->answer.body);
      if (!c.error->empty()) {
        EXPECT_EQ(run.recorded->error_text(), *c.error);
      }
    }
    // The printer that keeps its end open: success once the grace has
    // passed, and from the grace, not from the printer's close 8 s later
    // (5.5 s left for a busy machine).
    if (c.keeps_open) {
      EXPECT_GE(run.elapsed, PRINTER_RESET_GRACE - milliseconds(50));
      EXPECT_LT(run.elapsed, testing::kKeepsOpenFor - milliseconds(1000));
    }
  }
}

// A printer that reads 64 KiB every 6 s, with a fixed 64 KiB buffer (the
// kernel doubles the size asked) and an Ethernet segment size: between two
// of its reads it takes nothing, and while the stream is still being
// written the send buffer frees too little at a time to take more. It gets
// the whole stream all the same, and the answer is success.
TEST(TcpDelivery, APrinterThatReadsInSlowChunksGetsEveryByteAndSuccess) {
  testing::PrinterBehaviour slow;
  slow.receive_buffer = 32 << 10;
  slow.segment_size = 1460;
  slow.chunk = 64 << 10;
  slow.pause = milliseconds(6000);
  const std::vector<std::size_t> sizes = {640 << 10, 1 << 20};
  const std::vector<PrinterRun> runs = print_to_printers({{slow, sizes[0]}, {slow, sizes[1]}});
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(std::get<std::string>(runs[i].recorded->answer.body), "null");
    EXPECT_TRUE(runs[i].log.received == stream_of(sizes[i]));
  }
}

TEST(TcpDelivery, AnAddressWithoutPortGoesToPort9100) {
  // Somewhere in 127.0.0.0/8 where nobody else listens on 9100.
  std::mt19937 random(std::random_device{}());
  for (int tries = 0; tries < 20; ++tries) {
    const std::string ip = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 256) + "." +
                           std::to_string(1 + random() % 250);
    Listener listener(ip, 9100);
    if (!listener.ok()) continue;
    auto received = listener.receive_one(milliseconds(30000));
    auto recorded = print_network(ip, {0x1b, 0x40});
    EXPECT_EQ(std::get<std::string>(recorded->answer.body), "null");
    EXPECT_EQ(received.get(), (std::vector<std::uint8_t>{0x1b, 0x40}));
    return;
  }
  FAIL() << "no free loopback address for port 9100";
}

TEST(TcpDelivery, ARefusedConnectionIsAConnectionError) {
  const int descriptors = testing::open_descriptor_count();
  // Bound but not listening: the port stays ours and refuses connections.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  auto recorded = print_network("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), {1, 2, 3});
  ::close(holder);
  ASSERT_TRUE(recorded->is_error());
  EXPECT_EQ(recorded->error_text(), "اتصال به چاپگر: Connection refused (os error 111)");
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

TEST(TcpDelivery, APrinterThatHangsUpMidStreamGivesTheBareSystemText) {
  Listener listener("127.0.0.1", 0, 16, 8192);
  ASSERT_TRUE(listener.ok());
  // Reads a little, then closes with data unread: the sender gets a reset.
  auto received = listener.receive_one(milliseconds(30000), {}, 4096);
  const int descriptors = testing::open_descriptor_count();
  auto recorded = print_network("127.0.0.1:" + std::to_string(listener.port()), stream_of(8 << 20));
  received.get();
  ASSERT_TRUE(recorded->is_error());
  const std::string text = recorded->error_text();
  EXPECT_TRUE(text == "Connection reset by peer (os error 104)" || text == "Broken pipe (os error 32)") << text;
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

TEST(TcpDelivery, AConnectionThatNeverCompletesTimesOutAfterFourSeconds) {
  const int descriptors = testing::open_descriptor_count();
  // A backlog of 0 holds one unaccepted connection; the next SYN is dropped.
  Listener listener("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.ok());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto start = std::chrono::steady_clock::now();
  auto recorded = print_network("127.0.0.1:" + std::to_string(listener.port()), {1});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::close(filler);
  // The connect bound's own text (the system's own time-out is minutes
  // away and has another text): all of the 4 s, with 10 s left for a busy
  // machine.
  ASSERT_TRUE(recorded->is_error());
  EXPECT_EQ(recorded->error_text(), "اتصال به چاپگر: connection timed out");
  EXPECT_GE(elapsed, PRINTER_CONNECT_TIMEOUT - milliseconds(10));
  EXPECT_LT(elapsed, PRINTER_CONNECT_TIMEOUT + milliseconds(10000));
  // The listener is still open here.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors + 1);
}

// The wait for the printer's acknowledgement is woken by it, not looked for
// again and again: a wait for what the printer sends (it sends nothing) ends
// once the printer has read the stream and so acknowledged its last byte.
// Without that wake it would last its whole 20 s; the printer reads at
// 200 ms, and 9.8 s more are left for a busy machine.
TEST(TcpDelivery, AWaitEndsWhenThePrinterAcknowledgesTheLastByte) {
  Listener listener("127.0.0.1");
  ASSERT_TRUE(listener.ok());
  const std::vector<std::uint8_t> data = stream_of(64 << 10);
  std::promise<void> checked;
  std::thread printer([&, done = checked.get_future()] {
    const int peer = ::accept(listener.fd(), nullptr, nullptr);
    if (peer < 0) return;
    std::this_thread::sleep_for(milliseconds(200));
    std::vector<std::uint8_t> buffer(data.size());
    std::size_t read = 0;
    while (read < data.size()) {
      const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    done.wait();
    ::close(peer);
  });
  SocketAddress target;
  target.ip = {127, 0, 0, 1};
  target.port = listener.port();
  TcpConnect connect = system_device_backend().connect_tcp(target, milliseconds(4000));
  ASSERT_NE(connect.connection, nullptr) << connect.error.message;
  TcpConnection& connection = *connect.connection;
  EXPECT_TRUE(connection.wakes_on_acknowledgement());
  std::span<const std::uint8_t> rest(data);
  while (!rest.empty()) {
    connection.wait(true, false, milliseconds(1000));
    const TcpStep step = connection.send_some(rest);
    ASSERT_FALSE(step.error);
    rest = rest.subspan(step.count);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto limit = milliseconds(20000);
  bool incoming = false;
  for (auto waited = milliseconds::zero(); connection.unacknowledged().value_or(0) > 0 && waited < limit;
       waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)) {
    incoming = incoming || connection.wait(false, true, limit - waited).incoming;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  checked.set_value();
  printer.join();
  EXPECT_FALSE(incoming);
  EXPECT_EQ(connection.unacknowledged(), std::optional<std::size_t>(0));
  EXPECT_LT(elapsed, milliseconds(10000));
}

}  // namespace
}  // namespace tarnel::devices

namespace tarnel::devices {
namespace {

// Ten receipts handed to the program's device thread at once, each to a
// printer that keeps its connection open after taking it, then a receipt to
// a printer that closes and a scale read: each receipt answers after its own
// grace, exactly once, all of them together; the commands behind them
// answer as if the receipts were done.
TEST(TcpDelivery, TheWaitAfterAReceiptHoldsNoCommandBehindIt) {
  constexpr int kReceipts = 10;
  constexpr std::size_t kSize = 64 << 10;
  struct Call {
    std::mutex mutex;
    std::condition_variable came;
    int answers = 0;
    InvokeAnswer answer;
    std::chrono::steady_clock::duration at{};
  };
  const auto start = std::chrono::steady_clock::now();
  const auto request = [&](const std::string& command, json args, Call& call) {
    CommandRequest r = testing::make_request(command, std::move(args), nullptr);
    r.answer = AnswerChannel([&call, start](InvokeAnswer answer) {
      std::lock_guard lock(call.mutex);
      ++call.answers;
      call.answer = std::move(answer);
      call.at = std::chrono::steady_clock::now() - start;
      call.came.notify_all();
    });
    return r;
  };
  const auto await_answer = [](Call& call) {
    std::unique_lock lock(call.mutex);
    return call.came.wait_for(lock, std::chrono::seconds(30), [&] { return call.answers > 0; });
  };

  testing::PrinterBehaviour keeps_open;
  keeps_open.at_end = testing::PrinterBehaviour::AtEnd::KeepOpen;
  keeps_open.end_after = testing::kKeepsOpenFor;
  Listener keeping("127.0.0.1");
  Listener closing("127.0.0.1");
  ASSERT_TRUE(keeping.ok() && closing.ok());
  std::vector<std::future<testing::PrinterLog>> logs;
  for (int i = 0; i < kReceipts; ++i) logs.push_back(keeping.serve_printer(milliseconds(30000), keeps_open));
  auto other_log = closing.serve_printer(milliseconds(30000), {});

  std::vector<Call> receipts(kReceipts);
  Call other;
  Call scale;
  const std::vector<std::uint8_t> data = stream_of(kSize);
  for (Call& call : receipts) {
    ASSERT_TRUE(dispatch_device_command(request(
        "print_raw", json{{"kind", "network"}, {"address", "127.0.0.1:" + std::to_string(keeping.port())}, {"data", json::binary(data)}},
        call)));
  }
  ASSERT_TRUE(dispatch_device_command(request(
      "print_raw",
      json{{"kind", "network"}, {"address", "127.0.0.1:" + std::to_string(closing.port())}, {"data", json::binary(stream_of(1024))}},
      other)));
  ASSERT_TRUE(dispatch_device_command(request("read_scale", json{{"port", "/dev/tarnel-no-such-scale"}, {"baud", 9600}}, scale)));

  for (Call& call : receipts) ASSERT_TRUE(await_answer(call));
  ASSERT_TRUE(await_answer(other));
  ASSERT_TRUE(await_answer(scale));
  auto first = receipts[0].at;
  auto last = receipts[0].at;
  for (Call& call : receipts) {
    EXPECT_EQ(std::get<std::string>(call.answer.body), "null");
    first = std::min(first, call.at);
    last = std::max(last, call.at);
  }
  // Each after its own grace; all within about 2 s, not one grace after
  // another (15 s): 3 s left for a busy machine.
  EXPECT_GE(first, PRINTER_RESET_GRACE - milliseconds(50));
  EXPECT_LT(last, PRINTER_RESET_GRACE + milliseconds(3000));
  // Behind the receipts and answered before any of their graces ended.
  EXPECT_EQ(std::get<std::string>(other.answer.body), "null");
  EXPECT_LT(other.at, first);
  EXPECT_EQ(scale.answer.kind, InvokeAnswer::Kind::Error);
  EXPECT_LT(scale.at, first);
  EXPECT_TRUE(other_log.get().received == stream_of(1024));
  for (auto& log : logs) EXPECT_TRUE(log.get().received == data);
  // Exactly once, also after the printers have closed.
  for (Call& call : receipts) EXPECT_EQ(call.answers, 1);
  EXPECT_EQ(other.answers, 1);
  EXPECT_EQ(scale.answers, 1);
}

}  // namespace
}  // namespace tarnel::devices
