#include "devices/posix/posix_backend.h"

namespace tarnel::devices {
namespace {

class PosixDeviceBackend final : public DeviceBackend {
 public:
  PrinterListing list_printers() override { return posix::cups_list_printers(); }
  std::optional<std::string> print_to_spooler(const std::string& printer,
                                              std::span<const std::uint8_t> data) override {
    return posix::cups_print_raw(printer, data);
  }
  TcpDelivery send_to_socket(const SocketAddress& target, std::span<const std::uint8_t> data,
                             std::chrono::milliseconds connect_timeout) override {
    return posix::tcp_send(target, data, connect_timeout);
  }
  SerialOpen open_serial(const std::string& port, std::uint32_t baud) override {
    return posix::open_serial_port(port, baud);
  }
};

}  // namespace

DeviceBackend& system_device_backend() {
  static PosixDeviceBackend backend;
  return backend;
}

}  // namespace tarnel::devices
