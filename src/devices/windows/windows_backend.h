#pragma once
// The Windows device backend's parts: the print spooler, Winsock and COM
// ports.
#include <windows.h>
#include <winspool.h>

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
// of their own), one job at a time for each printer, and the command gives
// up once none of them has returned for `answer_timeout`. A job given up
// before it could be made is never made (the answer is the plain time-out);
// one the spooler may already have is called off, and unless its deletion is
// confirmed before the job was handed over, the text says the receipt may
// still print. A job whose stream failed is called off as well.
// The spooler calls of a job that can hang or fail on their own: the
// system's, unless a test puts in one that does.
struct SpoolerCalls {
  WINBOOL(WINAPI* open_printer)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) = ::OpenPrinterW;
  DWORD(WINAPI* start_doc)(HANDLE, DWORD, LPBYTE) = ::StartDocPrinterW;
  WINBOOL(WINAPI* write)(HANDLE, LPVOID, DWORD, LPDWORD) = ::WritePrinter;
  WINBOOL(WINAPI* end_doc)(HANDLE) = ::EndDocPrinter;
  WINBOOL(WINAPI* abort)(HANDLE) = ::AbortPrinter;
};
std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                             std::chrono::milliseconds answer_timeout,
                                             const SpoolerCalls& calls = SpoolerCalls{});
// A spooler that did not answer in time, told as Windows tells a time-out, in
// the form of every other spooler failure here: "<message> (0x800705B4)".
std::string spooler_timeout_text();
// The spooler calls of this process still running on threads of their own,
// a job's or a deletion's, given up or not: what a test waits for before it
// looks at what the spooler was left with.
int spooler_calls_running();

TcpConnect tcp_connect(const SocketAddress& target, std::chrono::milliseconds timeout);

// The port text unchanged when it begins with a backslash, else "\\.\" and
// the port text.
std::wstring serial_device_name(const std::string& port);
SerialOpen open_serial_port(const std::string& port, std::uint32_t baud);

}  // namespace tarnel::devices::windows
