#pragma once
// Device commands sent through the program's handler, which runs them on the
// device thread with the system's backend, as a page would send them; each
// call waits for the answer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devices/support/fake_backend.h"
#include "devices/support/hex_bytes.h"
#include "devices/windows/support/winsock_peers.h"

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

// The number Wine gives the next printer handle this process opens: the
// lowest one free, so a printer handle left open moves it. The host's count
// cannot see printer handles (Wine keeps them inside the process, and
// OpenPrinterW opens no socket). 0 when no printer handle opens.
std::uintptr_t next_printer_handle();

// What a print through the spooler may leave open, as far as it shows under
// Wine: the sockets and port openers of the host's count (a job hands its
// stream to the scheduler over a socket) and the printer handles.
struct SpoolerHandles {
  unsigned long host_count = kNoHandleCount;
  std::uintptr_t next_printer_handle = 0;
};
SpoolerHandles spooler_handles();
// The jobs the test host's scheduler has had for `queue`, in any state; -1
// when it cannot tell.
int jobs_of(const std::string& queue);
// Both back where they were within `within`; false when either cannot be
// told.
bool spooler_handles_return_to(const SpoolerHandles& expected,
                               std::chrono::milliseconds within = std::chrono::seconds(1));

}  // namespace tarnel::devices::testing
