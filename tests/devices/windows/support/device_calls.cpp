#include "devices/windows/support/device_calls.h"

#include <gtest/gtest.h>

#include "devices/device_commands.h"

namespace tarnel::devices::testing {

std::shared_ptr<Recorded> call_device(const std::string& command, nlohmann::json args) {
  return dispatch_and_wait(command, std::move(args));
}

std::shared_ptr<Recorded> print_usb(const std::string& printer, const std::vector<std::uint8_t>& data) {
  return call_device("print_raw", {{"kind", "usb"}, {"address", printer}, {"data", data}});
}

std::shared_ptr<Recorded> print_network(const std::string& address, const std::vector<std::uint8_t>& data) {
  return call_device("print_raw", {{"kind", "network"}, {"address", address}, {"data", data}});
}

std::vector<std::uint8_t> every_byte_value() {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::vector<std::uint8_t> stream_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

}  // namespace tarnel::devices::testing
