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
// One RAW job; nullopt on success, else the Windows error text of the failed
// call. Its spooler calls run on a thread of their own (they have no time-out
// of their own), and the command gives up once none of them has returned for
// `answer_timeout`: a job the spooler may already have is then deleted, and
// unless that is confirmed before the job was handed over, the text says the
// receipt may still print.
std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                             std::chrono::milliseconds answer_timeout);
// A spooler that did not answer in time, told as Windows tells a time-out, in
// the form of every other spooler failure here: "<message> (0x800705B4)".
std::string spooler_timeout_text();

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout);

// The port text unchanged when it begins with a backslash, else "\\.\" and
// the port text.
std::wstring serial_device_name(const std::string& port);
SerialOpen open_serial_port(const std::string& port, std::uint32_t baud);

}  // namespace tarnel::devices::windows
