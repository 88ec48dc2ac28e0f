// The handle count that the Windows tests compare comes from the test host on
// the Linux side (Wine's own always answers 0). It has to see a socket or a
// port left open, or every check built on it would pass whatever a command
// leaves behind.
#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include "devices/windows/support/device_calls.h"
#include "devices/windows/support/winsock_peers.h"

namespace tarnel::devices {
namespace {

using namespace testing;

TEST(WineHandleCount, SeesASocketAndAPortLeftOpenAndTheirClosing) {
  WinsockListener listener;
  ASSERT_TRUE(listener.ok());
  const unsigned long base = open_handle_count();
  ASSERT_NE(base, kNoHandleCount) << "run through scripts/test-windows.sh";

  const SOCKET left_open = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(left_open, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(handle_count_returns_to(base));
  ::closesocket(left_open);
  EXPECT_TRUE(handle_count_returns_to(base));

  const HANDLE port = ::CreateFileW(L"\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(handle_count_returns_to(base));
  ::CloseHandle(port);
  EXPECT_TRUE(handle_count_returns_to(base));
}

}  // namespace
}  // namespace tarnel::devices
