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
    auto received = listener.receive_one(milliseconds(10000), c.status);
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
    auto received = listener.receive_slowly(milliseconds(10000), {});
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
      command = std::async(std::launch::async, [address, size] {
        const auto start = std::chrono::steady_clock::now();
        auto printed = print_network(address, stream_of(size));
        return std::make_pair(printed, std::chrono::steady_clock::now() - start);
      });
      ASSERT_EQ(command.wait_for(std::chrono::seconds(25)), std::future_status::ready);
    }
    held.get();
    auto [printed, elapsed] = command.get();
    ASSERT_TRUE(printed->is_error());
    EXPECT_EQ(printed->error_text(), "failed to write whole buffer");
    EXPECT_GE(elapsed, milliseconds(9900));
    EXPECT_LT(elapsed, milliseconds(16000));
    EXPECT_TRUE(handle_count_returns_to(handles));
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
  auto received = listener.receive_one(milliseconds(10000), {}, 4096);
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
  ASSERT_TRUE(printed->is_error());
  EXPECT_EQ(printed->error_text(), "اتصال به چاپگر: connection timed out");
  EXPECT_GE(elapsed, milliseconds(3990));
  EXPECT_LT(elapsed, milliseconds(6000));
}

}  // namespace
}  // namespace tarnel::devices
