#pragma once
// Device commands sent through the program's handler, which runs them on the
// device thread with the system's backend, as a page would send them; each
// call waits for the answer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

// open_handle_count() back at `expected` within a second (a thread that has
// delivered its result may still be ending); false when it cannot be told.
bool handle_count_returns_to(unsigned long expected);

}  // namespace tarnel::devices::testing
