// The handle count that the Windows tests compare comes from the test host on
// the Linux side (Wine's own always answers 0). It has to see a socket or a
// port left open, or every check built on it would pass whatever a command
// leaves behind; so has the number of the next printer handle, which the
// host cannot see.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>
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

  for (const wchar_t* name : {L"\\\\.\\COM9", L"\\\\.\\COM8"}) {
    const HANDLE port = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(handle_count_returns_to(base));
    ::CloseHandle(port);
    EXPECT_TRUE(handle_count_returns_to(base));
  }
}

TEST(WineHandleCount, SeesAPrinterHandleLeftOpenAndItsClosing) {
  const SpoolerHandles base = spooler_handles();
  ASSERT_NE(base.next_printer_handle, 0u) << "run through scripts/test-windows.sh";
  EXPECT_TRUE(spooler_handles_return_to(base));
  std::wstring name = L"Receipts";
  HANDLE left_open = nullptr;
  ASSERT_TRUE(::OpenPrinterW(name.data(), &left_open, nullptr));
  EXPECT_FALSE(spooler_handles_return_to(base));
  ::ClosePrinter(left_open);
  EXPECT_TRUE(spooler_handles_return_to(base));
}

}  // namespace
}  // namespace tarnel::devices
