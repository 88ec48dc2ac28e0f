#pragma once
// The Windows device backend's parts: the print spooler, Winsock and COM
// ports.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devices/device_backend.h"

namespace tarnel::devices::windows {

PrinterListing spooler_list_printers();
// nullopt on success, else the Windows error text of the failed call.
std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data);

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout);

// The port text unchanged when it begins with a backslash, else "\\.\" and
// the port text.
std::wstring serial_device_name(const std::string& port);
SerialOpen open_serial_port(const std::string& port, std::uint32_t baud);

}  // namespace tarnel::devices::windows
