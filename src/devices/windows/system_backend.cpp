#include "devices/windows/windows_backend.h"

#include <vector>

#include "devices/bounded_call.h"
#include "devices/windows/windows_error.h"

namespace tarnel::devices {
namespace {

// A spooler that did not answer in time, told as Windows tells a time-out,
// in the form of every other spooler failure here: "<message> (0x800705B4)".
std::string spooler_timeout_text() { return windows::format_windows_error(windows::windows_error_from_code(ERROR_TIMEOUT)); }

class WindowsDeviceBackend final : public DeviceBackend {
 public:
  // The spooler's calls have no time-out of their own: each runs on a thread
  // of its own that is left to finish by itself when it does not answer.
  PrinterListing list_printers(std::chrono::milliseconds answer_timeout) override {
    auto listing = run_within(answer_timeout, [] { return windows::spooler_list_printers(); });
    return listing ? std::move(*listing) : PrinterListing{false, {}, spooler_timeout_text()};
  }
  std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                              std::chrono::milliseconds answer_timeout) override {
    auto outcome = run_within(answer_timeout, [printer, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
      return windows::print_via_spooler(printer, bytes);
    });
    return outcome ? std::move(*outcome) : std::optional<std::string>(spooler_timeout_text());
  }
  TcpConnect connect_tcp(const SocketAddress& target, std::chrono::milliseconds timeout) override {
    return windows::tcp_connect(target, timeout);
  }
  SerialOpen open_serial(const std::string& port, std::uint32_t baud) override {
    return windows::open_serial_port(port, baud);
  }
};

}  // namespace

DeviceBackend& system_device_backend() {
  static WindowsDeviceBackend backend;
  return backend;
}

}  // namespace tarnel::devices
