/*
 * Binds the device backend interface to the Linux code: each call on the one process-wide backend
 * goes straight to the matching posix function with its arguments unchanged.
 */
#include "devices/posix/posix_backend.h"

namespace tarnel::devices {
namespace {

class PosixDeviceBackend final : public DeviceBackend {
 public:
  PrinterListing list_printers(std::chrono::milliseconds answer_timeout) override {
    return posix::cups_list_printers(answer_timeout);
  }
  std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                              std::chrono::milliseconds answer_timeout) override {
    return posix::cups_print_raw(printer, data, answer_timeout);
  }
  TcpConnect connect_tcp(const SocketAddress& target, std::chrono::milliseconds timeout) override {
    return posix::tcp_connect(target, timeout);
  }
  SerialOpen open_serial(const std::string& port, std::uint32_t baud) override {
    return posix::open_serial_port(port, baud);
  }
};

}  // namespace

DeviceBackend& system_device_backend() {
  // Built on the first call; every caller then shares this one instance, which holds no state of
  // its own.
  static PosixDeviceBackend backend;
  return backend;
}

}  // namespace tarnel::devices
