#include "devices/windows/windows_backend.h"

#include <vector>

#include "devices/bounded_call.h"
#include "devices/windows/windows_error.h"

namespace tarnel::devices {
namespace {

class WindowsDeviceBackend final : public DeviceBackend {
 public:
  // The spooler's calls have no time-out of their own: the listing runs on a
  // thread of its own that is left to finish by itself when it does not
  // answer.
  PrinterListing list_printers(std::chrono::milliseconds answer_timeout) override {
    auto listing = run_within(answer_timeout, [] { return windows::spooler_list_printers(); });
    return listing ? std::move(*listing) : PrinterListing{false, {}, windows::spooler_timeout_text()};
  }
  std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                              std::chrono::milliseconds answer_timeout) override {
    return windows::print_via_spooler(printer, data, answer_timeout);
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
