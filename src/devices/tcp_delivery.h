#pragma once
// A stream handed to a network printer over TCP, with every wait bounded:
// the connect, each stretch of the write in which the printer takes nothing,
// and the wait after the half-close until the printer has acknowledged every
// byte. Success means the printer's system holds the whole stream.
#include <chrono>
#include <cstdint>
#include <span>

#include "devices/device_backend.h"
#include "devices/network_target.h"

namespace tarnel::devices {

// How long the printer may take no byte (while writing) or acknowledge none
// (after the half-close) before the delivery fails with "failed to write
// whole buffer".
inline constexpr std::chrono::milliseconds PRINTER_STALL_TIMEOUT{10000};

struct TcpTiming {
  std::chrono::milliseconds connect = PRINTER_CONNECT_TIMEOUT;
  std::chrono::milliseconds stall = PRINTER_STALL_TIMEOUT;
};

// Connects, writes the whole stream while reading and discarding what the
// printer sends, ends the stream with a half-close and waits until the
// printer has acknowledged it all (or, where the system cannot tell, ended
// its own stream). The connection is closed on every path.
TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing = {});

}  // namespace tarnel::devices
