#pragma once
// Device commands sent through the handler with the system's backend, as a
// page would send them.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/support/fake_backend.h"
#include "devices/support/hex_bytes.h"

namespace tarnel::devices::testing {

std::shared_ptr<Recorded> call_device(const std::string& command, nlohmann::json args);
std::shared_ptr<Recorded> print_usb(const std::string& printer, const std::vector<std::uint8_t>& data);
std::shared_ptr<Recorded> print_network(const std::string& address, const std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> every_byte_value();
// A long stream whose bytes do not repeat in a short period.
std::vector<std::uint8_t> stream_of(std::size_t size);

}  // namespace tarnel::devices::testing
