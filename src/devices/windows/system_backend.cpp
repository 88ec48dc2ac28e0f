#include "devices/windows/windows_backend.h"

namespace tarnel::devices {
namespace {

class WindowsDeviceBackend final : public DeviceBackend {
 public:
  PrinterListing list_printers() override { return windows::spooler_list_printers(); }
  std::optional<std::string> print_to_spooler(const std::string& printer,
                                              std::span<const std::uint8_t> data) override {
    return windows::print_via_spooler(printer, data);
  }
  TcpDelivery send_to_socket(const SocketAddress& target, std::span<const std::uint8_t> data,
                             std::chrono::milliseconds connect_timeout) override {
    return windows::tcp_send(target, data, connect_timeout);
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
