#pragma once
// Where a network printer's bytes go: the typed address, with the raw-print
// port added when it names none, read as a numeric socket address.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_backend.h"

namespace tarnel::devices {

inline constexpr std::uint16_t DEFAULT_RAW_PRINT_PORT = 9100;
inline constexpr std::chrono::milliseconds PRINTER_CONNECT_TIMEOUT{4000};

// The address unchanged when it holds a colon anywhere, else address + ":9100".
// Nothing is trimmed.
std::string network_target(std::string_view address);

// "a.b.c.d:port" (each number 0-255, one to three digits, no leading zero) or
// "[ipv6]:port" / "[ipv6%scope]:port" (the standard IPv6 text form, an
// embedded IPv4 tail allowed); the port is decimal, 0-65535. Names are never
// resolved: anything else gives nullopt.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace tarnel::devices
