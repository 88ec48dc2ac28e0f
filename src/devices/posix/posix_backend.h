#pragma once
// The Linux device backend's parts: CUPS for the spooler, POSIX sockets, and
// termios serial ports.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devices/device_backend.h"

namespace tarnel::devices::posix {

// The system's message for an errno value.
std::string system_message(int code);
IoError os_io_error(int code);
// The message for a port that would not open: the system's message alone,
// trimmed at both ends.
std::string port_error_text(int code);

PrinterListing cups_list_printers(std::chrono::milliseconds answer_timeout);
std::optional<std::string> cups_print_raw(const std::string& queue, std::span<const std::uint8_t> data,
                                          std::chrono::milliseconds answer_timeout);

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout);

// The port name as given when it begins with "/", otherwise under /dev/.
std::string serial_device_path(const std::string& port);
SerialOpen open_serial_port(const std::string& port, std::uint32_t baud);
// Sets a rate that has no B-constant through the kernel's termios2 (BOTHER);
// 0 on success, else an errno value.
int set_custom_baud(int fd, std::uint32_t baud);

}  // namespace tarnel::devices::posix
