#pragma once
// A stream handed to a network printer over TCP, with every wait bounded:
// the connect, each stretch of the write in which the printer takes nothing,
// and the wait after the half-close until the printer has acknowledged every
// byte. Success means the printer's system holds the whole stream and the
// printer either ended the connection in order or kept it without cutting it
// for PRINTER_RESET_GRACE. A failure means nothing more of the stream reaches
// the printer.
#include <chrono>
#include <cstdint>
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

// Connects, writes the whole stream while reading and discarding what the
// printer sends, ends the stream with a half-close, waits until the printer
// has acknowledged it all (where the system can tell), then for the
// printer's end of stream or the grace. A reset after that is answered as
// IoError::Kind::CutAfterDelivery. The connection is closed on every path;
// on a failure it is reset, dropping what is still queued.
TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing = {});

}  // namespace tarnel::devices
