/*
 * Sends device commands through dispatch_and_wait and provides the byte runs and handle checks
 * that the Windows tests compare. A global test environment runs one command before any test, so
 * the device thread already exists when a test takes its first handle count. The checks poll
 * instead of reading once: handle_count_returns_to reads the host's count every 10 ms for up to a
 * second, and spooler_handles_return_to does the same with that count paired with the number of
 * the next printer handle. Both answer false when their baseline could not be taken, so an
 * untellable count fails a check rather than passing it.
 */
#include "devices/windows/support/device_calls.h"

#include <windows.h>
#include <winspool.h>

#include <thread>

#include "devices/windows/support/winsock_peers.h"

namespace tarnel::devices::testing {
namespace {

// The device thread is made by the first command; made before any test
// counts this process's handles, it does not show in their counts.
class DeviceThreadStarted : public ::testing::Environment {
 public:
  // Only the thread's creation matters here; the answer is discarded and the empty arguments need
  // not make a valid read.
  void SetUp() override { dispatch_and_wait("read_scale", nlohmann::json::object()); }
};
// Registered during static initialisation, so SetUp runs before the first test.
[[maybe_unused]] const auto* const device_thread_started = ::testing::AddGlobalTestEnvironment(new DeviceThreadStarted);

}  // namespace

std::shared_ptr<Recorded> call_device(const std::string& command, nlohmann::json args) {
  return dispatch_and_wait(command, std::move(args));
}

std::shared_ptr<Recorded> print_usb(const std::string& printer, const std::vector<std::uint8_t>& data) {
  // A byte vector here becomes a JSON array of numbers, unlike the binary run in print_network.
  return call_device("print_raw", {{"kind", "usb"}, {"address", printer}, {"data", data}});
}

std::shared_ptr<Recorded> print_network(const std::string& address, const std::vector<std::uint8_t>& data) {
  // A byte run, as the bridge hands a page's byte array over: a JSON array
  // of millions of numbers would take seconds to build and free.
  return call_device("print_raw", {{"kind", "network"}, {"address", address}, {"data", nlohmann::json::binary(data)}});
}

std::vector<std::uint8_t> every_byte_value() {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::vector<std::uint8_t> stream_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The i / 256 term shifts each 256-byte block, so the pattern does not repeat every 256 bytes:
  // byte 1 is 7, byte 256 is (1792 + 1) & 0xFF = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

bool handle_count_returns_to(unsigned long expected) {
  // A baseline of kNoHandleCount means no count was taken; answering false makes the check fail
  // instead of matching another failed read.
  if (expected == kNoHandleCount) return false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < give_up) {
    if (open_handle_count() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last read after the deadline.
  return open_handle_count() == expected;
}

std::uintptr_t next_printer_handle() {
  std::wstring name = L"Receipts";
  HANDLE handle = nullptr;
  // 0 marks that no printer handle opened; the handle is closed again, so only its number is kept.
  if (!::OpenPrinterW(name.data(), &handle, nullptr)) return 0;
  ::ClosePrinter(handle);
  return reinterpret_cast<std::uintptr_t>(handle);
}

int jobs_of(const std::string& queue) {
  const std::string answer = ask_test_host("jobs " + queue);
  // "ok 3" gives 3; any other answer, including an empty one when no host is reachable, gives -1.
  return answer.starts_with("ok ") ? std::stoi(answer.substr(3)) : -1;
}

SpoolerHandles spooler_handles() { return SpoolerHandles{open_handle_count(), next_printer_handle()}; }

bool spooler_handles_return_to(const SpoolerHandles& expected, std::chrono::milliseconds within) {
  // Either part untellable makes the check fail at once instead of polling.
  if (expected.host_count == kNoHandleCount || expected.next_printer_handle == 0) return false;
  const auto same = [&] {
    const SpoolerHandles now = spooler_handles();
    return now.host_count == expected.host_count && now.next_printer_handle == expected.next_printer_handle;
  };
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < give_up) {
    if (same()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A final comparison after the deadline.
  return same();
}

}  // namespace tarnel::devices::testing
