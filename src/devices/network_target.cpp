/*
 * Parses a printer address typed as text into a SocketAddress, without looking any name up. A
 * Reader cursor moves over the text, and a read that fails puts the cursor back, so the parsers
 * can try one form and then another from the same place. parse_socket_address tries "a.b.c.d:port"
 * first and then "[ipv6%scope]:port", and each must consume the whole text. network_target runs
 * before it and adds the default port when the text holds no colon.
 */
#include "devices/network_target.h"

#include <array>
#include <limits>

namespace tarnel::devices {
namespace {

// A cursor over the text; every read either consumes what it matched or
// leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Up to `max_digits` digits (unbounded when 0) of `radix`, the value at
  // most `max_value`. Without `zero_prefix` a number of more than one digit
  // may not begin with 0.
  std::optional<std::uint64_t> number(unsigned radix, std::size_t max_digits, bool zero_prefix,
                                      std::uint64_t max_value) {
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    std::size_t count = 0;
    // With max_digits 3, "1234" reads 123 and stops, leaving '4' for the caller, which then fails
    // where it expects a dot.
    while (pos_ < text_.size() && (max_digits == 0 || count < max_digits)) {
      const int digit = digit_value(text_[pos_], radix);
      if (digit < 0) break;
      value = value * radix + static_cast<unsigned>(digit);
      // The value is checked after every digit, so it never grows far past max_value: for an
      // octet, "300" fails at its third digit and the cursor returns to its start.
      if (value > max_value) {
        pos_ = start;
        return std::nullopt;
      }
      ++pos_;
      ++count;
    }
    // No digit at all, or a leading zero where zero_prefix is false: "01" is refused as an octet,
    // while "0" alone is accepted.
    if (count == 0 || (!zero_prefix && count > 1 && text_[start] == '0')) {
      pos_ = start;
      return std::nullopt;
    }
    return value;
  }

  std::size_t mark() const { return pos_; }
  void reset(std::size_t mark) { pos_ = mark; }

 private:
  static int digit_value(char c, unsigned radix) {
    if (c >= '0' && c <= '9') return c - '0';
    if (radix == 16) {
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Four decimal octets joined by dots; any failure resets the cursor to where it began, so the
// caller can read a hex group there instead.
std::optional<std::array<std::uint8_t, 4>> read_ipv4(Reader& r) {
  const std::size_t start = r.mark();
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && !r.take('.')) {
      r.reset(start);
      return std::nullopt;
    }
    auto octet = r.number(10, 3, false, 255);
    if (!octet) {
      r.reset(start);
      return std::nullopt;
    }
    octets[i] = static_cast<std::uint8_t>(*octet);
  }
  return octets;
}

// Reads up to groups.size() colon-separated groups; an embedded IPv4 address
// may stand for the last two. Returns how many groups were read and whether
// an IPv4 tail was among them.
std::pair<std::size_t, bool> read_groups(Reader& r, std::uint16_t* groups, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    const std::size_t before = r.mark();
    // An IPv4 tail fills two groups, so it is tried only while at least two slots remain; at i 0
    // no colon comes before it.
    if (i + 1 < limit) {
      if (i == 0 || r.take(':')) {
        if (auto v4 = read_ipv4(r)) {
          groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
          groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
          return {i + 2, true};
        }
      }
      // Not an IPv4 tail: the cursor goes back, also over the colon taken, and the group is read
      // as hex.
      r.reset(before);
    }
    // A missing colon ends the groups without an error; read_ipv6 then decides whether "::"
    // follows.
    if (i > 0 && !r.take(':')) {
      r.reset(before);
      return {i, false};
    }
    // Hex groups may begin with 0, as in "0db8", and hold at most four digits.
    auto group = r.number(16, 4, true, 0xFFFF);
    if (!group) {
      r.reset(before);
      return {i, false};
    }
    groups[i] = static_cast<std::uint16_t>(*group);
  }
  return {limit, false};
}

std::optional<std::array<std::uint16_t, 8>> read_ipv6(Reader& r) {
  const std::size_t start = r.mark();
  std::array<std::uint16_t, 8> head{};
  auto [head_size, head_v4] = read_groups(r, head.data(), 8);
  // Eight groups fill the address without any "::".
  if (head_size == 8) return head;
  // An IPv4 tail may only end the address.
  if (head_v4 || !r.take(':') || !r.take(':')) {
    r.reset(start);
    return std::nullopt;
  }
  // "::" stands for at least one zero group.
  std::array<std::uint16_t, 7> tail{};
  // One slot is left for the zero group that "::" stands for: after 2 head groups, at most 5 tail
  // groups follow.
  const std::size_t limit = 8 - (head_size + 1);
  auto [tail_size, tail_v4] = read_groups(r, tail.data(), limit);
  (void)tail_v4;
  // Tail groups go to the end, and the zeros between come from head's initialisation: "fe80::1"
  // gives fe80,0,0,0,0,0,0,1, and "::1" gives seven zeros then 1.
  for (std::size_t i = 0; i < tail_size; ++i) head[8 - tail_size + i] = tail[i];
  return head;
}

std::optional<std::uint16_t> read_port(Reader& r) {
  if (!r.take(':')) return std::nullopt;
  // Any number of digits and leading zeros: "09100" reads 9100, while anything over 65535 fails.
  auto port = r.number(10, 0, true, 0xFFFF);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<SocketAddress> parse_v4(std::string_view text) {
  Reader r(text);
  auto ip = read_ipv4(r);
  if (!ip) return std::nullopt;
  auto port = read_port(r);
  // The port is required here; network_target is what supplies 9100 when the text had no colon.
  if (!port || !r.at_end()) return std::nullopt;
  SocketAddress address;
  address.family = SocketAddress::Family::V4;
  for (std::size_t i = 0; i < 4; ++i) address.ip[i] = (*ip)[i];
  address.port = *port;
  return address;
}

std::optional<SocketAddress> parse_v6(std::string_view text) {
  Reader r(text);
  if (!r.take('[')) return std::nullopt;
  auto groups = read_ipv6(r);
  if (!groups) return std::nullopt;
  std::uint32_t scope = 0;
  if (r.take('%')) {
    // The scope must be a decimal number up to 2^32−1; an interface name after % fails the parse.
    auto id = r.number(10, 0, true, std::numeric_limits<std::uint32_t>::max());
    if (!id) return std::nullopt;
    scope = static_cast<std::uint32_t>(*id);
  }
  if (!r.take(']')) return std::nullopt;
  auto port = read_port(r);
  if (!port || !r.at_end()) return std::nullopt;
  SocketAddress address;
  address.family = SocketAddress::Family::V6;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each 16-bit group is stored high byte first, in the network order that SocketAddress holds.
    address.ip[2 * i] = static_cast<std::uint8_t>((*groups)[i] >> 8);
    address.ip[2 * i + 1] = static_cast<std::uint8_t>((*groups)[i] & 0xFF);
  }
  address.port = *port;
  address.scope_id = scope;
  return address;
}

}  // namespace

std::string network_target(std::string_view address) {
  std::string target(address);
  // Any colon counts, so a bare "fe80::1" gets no port and then fails, because IPv6 needs
  // brackets.
  if (address.find(':') == std::string_view::npos) {
    target.append(":").append(std::to_string(DEFAULT_RAW_PRINT_PORT));
  }
  return target;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  if (auto v4 = parse_v4(text)) return v4;
  return parse_v6(text);
}

}  // namespace tarnel::devices
