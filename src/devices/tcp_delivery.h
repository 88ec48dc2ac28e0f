#pragma once
// A stream handed to a network printer over TCP, with every wait bounded:
// the connect, each stretch of the write in which the printer takes nothing,
// and the wait until the printer has acknowledged every byte. Success means the printer's system holds the whole stream and the
// printer either ended the connection in order after it, or kept it without
// cutting it for PRINTER_RESET_GRACE. A failure means nothing more of the
// stream reaches the printer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "devices/device_backend.h"
#include "devices/network_target.h"

namespace tarnel::devices {

// How long the printer may neither take nor acknowledge a byte before the
// delivery fails with "failed to write whole buffer".
inline constexpr std::chrono::milliseconds PRINTER_STALL_TIMEOUT{10000};

// How long a printer that keeps the connection open after acknowledging
// every byte must not cut it before the delivery counts as done. Printers
// that drop a stream they will not print do so within about a second of
// taking it (0.2 to 1 s measured); half a second more covers a busy printer
// and network, and it is all that a printer keeping its end open waits.
inline constexpr std::chrono::milliseconds PRINTER_RESET_GRACE{1500};

struct TcpTiming {
  std::chrono::milliseconds connect = PRINTER_CONNECT_TIMEOUT;
  std::chrono::milliseconds stall = PRINTER_STALL_TIMEOUT;
  std::chrono::milliseconds grace = PRINTER_RESET_GRACE;
};

// The last part of a delivery whose whole stream the printer's system has
// acknowledged (where the system can tell): the wait for the printer's end
// of stream or for the grace. It holds the connection and may run on any
// thread; destroying it unfinished closes the connection in order.
class PrinterEndWait {
 public:
  PrinterEndWait(std::unique_ptr<TcpConnection> connection, std::chrono::milliseconds grace);
  ~PrinterEndWait();
  PrinterEndWait(const PrinterEndWait&) = delete;
  PrinterEndWait& operator=(const PrinterEndWait&) = delete;

  // Waits at most the grace; a reset in it is answered as
  // IoError::Kind::CutAfterDelivery. Call once.
  TcpDelivery finish();

 private:
  std::unique_ptr<TcpConnection> connection_;
  std::chrono::milliseconds grace_;
};

// Either the delivery's answer, or (`end_wait` set) the wait that gives it.
struct TcpHandOver {
  TcpDelivery answer;
  std::unique_ptr<PrinterEndWait> end_wait;
};

// Connects, writes the whole stream while reading and discarding what the
// printer sends, waits until the printer has acknowledged it all (where the
// system can tell) and ends the stream with a half-close. What follows is
// left to the returned wait, unless the answer is known already: a failure,
// or a printer that ended its own stream before it had ours
// (IoError::Kind::EndedBeforeStream: its end says nothing about our bytes).
// A reset once every byte was acknowledged is answered as
// IoError::Kind::CutAfterDelivery. On a failure the connection is reset,
// dropping what is still queued.
TcpHandOver hand_over_stream(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing = {});

// hand_over_stream and its wait, on the calling thread.
TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing = {});

}  // namespace tarnel::devices
