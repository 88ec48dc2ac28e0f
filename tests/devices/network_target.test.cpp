/*
 * Tests network_target, which adds the raw print port 9100 to a printer address, and
 * parse_socket_address. The parser accepts only numeric IPv4 text with a port, or bracketed IPv6
 * text with a port and an optional numeric scope. Each parsed value is compared with a
 * SocketAddress built by the v4 and v6 helpers, and every other form must give no value.
 */
#include <gtest/gtest.h>

#include "devices/network_target.h"

namespace tarnel::devices {
namespace {

// The only test is whether the address has a colon: blanks stay, an IPv6 address without brackets
// gets no port, and an empty address becomes ":9100".
TEST(NetworkTarget, AddsTheRawPrintPortOnlyWhenThereIsNoColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {"192.168.1.50:6001", "192.168.1.50:6001"},
      {"fe80::1", "fe80::1"},
      {"[fe80::1]", "[fe80::1]"},
      {"", ":9100"},
      {" 10.0.0.1 ", " 10.0.0.1 :9100"},
      {"printer", "printer:9100"},
  };
  for (auto [address, target] : cases) EXPECT_EQ(network_target(address), target) << address;
}

// Builds the expected address field by field, so equality checks the family, the address bytes and
// the port together.
SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddress s;
  s.family = SocketAddress::Family::V4;
  s.ip = {a, b, c, d};
  s.port = port;
  return s;
}

// Each 16-bit group is stored high byte first, so 0xfe80 goes to ip[0]=0xfe and ip[1]=0x80. A
// scope of 0 matches an address written without "%".
SocketAddress v6(std::array<std::uint16_t, 8> groups, std::uint16_t port, std::uint32_t scope = 0) {
  SocketAddress s;
  s.family = SocketAddress::Family::V6;
  for (std::size_t i = 0; i < 8; ++i) {
    s.ip[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    s.ip[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  s.port = port;
  s.scope_id = scope;
  return s;
}

TEST(NetworkTarget, ParsesNumericSocketAddresses) {
  const std::pair<const char*, SocketAddress> cases[] = {
      {"192.168.1.50:9100", v4(192, 168, 1, 50, 9100)},
      {"0.0.0.0:0", v4(0, 0, 0, 0, 0)},
      {"255.255.255.255:65535", v4(255, 255, 255, 255, 65535)},
      {"10.0.0.1:09100", v4(10, 0, 0, 1, 9100)},
      {"[fe80::1]:9100", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9100)},
      {"[::]:1", v6({0, 0, 0, 0, 0, 0, 0, 0}, 1)},
      {"[::1]:9100", v6({0, 0, 0, 0, 0, 0, 0, 1}, 9100)},
      {"[1:2:3:4:5:6:7:8]:80", v6({1, 2, 3, 4, 5, 6, 7, 8}, 80)},
      {"[1:2:3:4:5:6:7::]:80", v6({1, 2, 3, 4, 5, 6, 7, 0}, 80)},
      {"[1::8]:80", v6({1, 0, 0, 0, 0, 0, 0, 8}, 80)},
      {"[2001:DB8::Ab]:80", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xab}, 80)},
      {"[::ffff:192.168.1.50]:9100", v6({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0132}, 9100)},
      {"[1:2:3:4:5:6:1.2.3.4]:9", v6({1, 2, 3, 4, 5, 6, 0x0102, 0x0304}, 9)},
      {"[fe80::1%2]:9100", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9100, 2)},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<SocketAddress> parsed = parse_socket_address(text);
    // ASSERT leaves the test at the first text that fails to parse, before *parsed is read from an
    // empty optional.
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

// Names are refused rather than looked up. So are leading zeros in IPv4 parts, ports above 65535
// or with a sign, a missing port, an IPv4 part anywhere but at the end, a named scope and hex IPv4
// parts.
TEST(NetworkTarget, RefusesEverythingElse) {
  const char* cases[] = {
      ":9100",                     // empty address
      "printer.local:9100",        // names are never looked up
      "localhost:9100",
      " 192.168.1.50:9100",        // blanks count
      "192.168.1.50:9100 ",
      "192.168.1.001:9100",        // leading zeros
      "192.168.01.1:9100",
      "192.168.1.256:9100",
      "192.168.1:9100",            // three parts
      "192.168.1.1.1:9100",
      "192.168.1.50:65536",        // port out of range
      "192.168.1.50:",             // no port
      "192.168.1.50:-1",
      "192.168.1.50:+80",
      "192.168.1.50",              // no port at all
      "fe80::1",                   // IPv6 needs brackets
      "[fe80::1]",                 // and a port
      "[fe80::1]:",
      "[fe80::1]:65536",
      "[fe80:::1]:80",
      "[1::2::3]:80",
      "[1:2:3:4:5:6:7:8:9]:80",
      "[12345::1]:80",
      "[::1.2.3.4:5]:80",
      "[1.2.3.4::]:80",            // an IPv4 part only at the end
      "[1:2:3:4:5:6:7:1.2.3.4]:80",
      "[::ffff:1.2.3.04]:80",
      "[fe80::1%]:80",
      "[fe80::1%eth0]:80",
      "[fe80::1]9100",
      "0x7f.0.0.1:80",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_socket_address(text).has_value()) << text;
}

}  // namespace
}  // namespace tarnel::devices
