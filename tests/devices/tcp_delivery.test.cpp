// print_raw "network" against real loopback peers. Traffic goes to
// 127.0.0.0/8 and ::1 only.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>

#include "devices/device_commands.h"
#include "devices/support/fake_backend.h"
#include "devices/support/loopback.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Listener;
using testing::Recorded;

std::shared_ptr<Recorded> print_network(const std::string& address, const std::vector<std::uint8_t>& data) {
  return testing::dispatch_and_wait("print_raw", json{{"kind", "network"}, {"address", address}, {"data", data}});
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
    auto received = listener.receive_one(milliseconds(10000), c.status);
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
    auto received = listener.receive_slowly(milliseconds(10000), {});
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
      command = std::async(std::launch::async, [address, size] {
        const auto start = std::chrono::steady_clock::now();
        auto recorded = print_network(address, stream_of(size));
        return std::make_pair(recorded, std::chrono::steady_clock::now() - start);
      });
      // Far past the bound: a command still running then fails the test.
      ASSERT_EQ(command.wait_for(std::chrono::seconds(25)), std::future_status::ready);
    }
    held.get();
    auto [recorded, elapsed] = command.get();
    ASSERT_TRUE(recorded->is_error());
    EXPECT_EQ(recorded->error_text(), "failed to write whole buffer");
    EXPECT_GE(elapsed, milliseconds(9900));
    EXPECT_LT(elapsed, milliseconds(16000));
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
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
    auto received = listener.receive_one(milliseconds(10000));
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
  auto received = listener.receive_one(milliseconds(10000), {}, 4096);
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
  ASSERT_TRUE(recorded->is_error());
  EXPECT_EQ(recorded->error_text(), "اتصال به چاپگر: connection timed out");
  EXPECT_GE(elapsed, milliseconds(3990));
  EXPECT_LT(elapsed, milliseconds(6000));
  // The listener is still open here.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors + 1);
}

}  // namespace
}  // namespace tarnel::devices
