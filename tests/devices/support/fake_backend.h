#pragma once
// A device backend that touches no device: it records what the commands ask
// of the system and answers with what a test set up.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_backend.h"
#include "shell/command_request.h"

namespace tarnel::devices::testing {

// A port that plays back a script of reads; its destruction is recorded.
class ScriptedPort final : public SerialPort {
 public:
  struct Step {
    SerialRead::Kind kind = SerialRead::Kind::Bytes;
    std::string bytes;
  };
  ScriptedPort(std::deque<Step> steps, bool* closed) : steps_(std::move(steps)), closed_(closed) {}
  ~ScriptedPort() override {
    if (closed_) *closed_ = true;
  }
  SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds) override {
    ++reads;
    if (steps_.empty()) return {SerialRead::Kind::TimedOut, 0};
    Step& step = steps_.front();
    if (step.kind != SerialRead::Kind::Bytes) {
      steps_.pop_front();
      return {step.kind, 0};
    }
    const std::size_t n = std::min(into.size(), step.bytes.size());
    std::copy_n(step.bytes.data(), n, into.data());
    step.bytes.erase(0, n);
    if (step.bytes.empty()) steps_.pop_front();
    return {SerialRead::Kind::Bytes, n};
  }
  int reads = 0;

 private:
  std::deque<Step> steps_;
  bool* closed_;
};

class FakeBackend final : public DeviceBackend {
 public:
  // What came in.
  int list_calls = 0;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> spooler_jobs;
  std::vector<std::pair<SocketAddress, std::vector<std::uint8_t>>> socket_sends;
  std::vector<std::chrono::milliseconds> connect_timeouts;
  std::vector<std::pair<std::string, std::uint32_t>> serial_opens;
  bool port_closed = false;

  // What goes out.
  PrinterListing listing;
  std::optional<std::string> spooler_error;
  TcpDelivery delivery;
  std::string serial_open_error;  // non-empty: the open fails
  std::deque<ScriptedPort::Step> scale_script;

  int system_calls() const {
    return list_calls + static_cast<int>(spooler_jobs.size() + socket_sends.size() + serial_opens.size());
  }

  PrinterListing list_printers() override {
    ++list_calls;
    return listing;
  }
  std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data) override {
    spooler_jobs.emplace_back(printer, std::vector<std::uint8_t>(data.begin(), data.end()));
    return spooler_error;
  }
  TcpDelivery send_to_socket(const SocketAddress& target, std::span<const std::uint8_t> data,
                             std::chrono::milliseconds timeout) override {
    socket_sends.emplace_back(target, std::vector<std::uint8_t>(data.begin(), data.end()));
    connect_timeouts.push_back(timeout);
    return delivery;
  }
  SerialOpen open_serial(const std::string& port, std::uint32_t baud) override {
    serial_opens.emplace_back(port, baud);
    if (!serial_open_error.empty()) return SerialOpen{nullptr, serial_open_error};
    return SerialOpen{std::make_unique<ScriptedPort>(scale_script, &port_closed), {}};
  }
};

// One request with a channel that records its answer.
struct Recorded {
  bool answered = false;
  InvokeAnswer answer;
  // The answer body parsed as JSON (both values and errors are JSON texts).
  nlohmann::json body() const { return nlohmann::json::parse(std::get<std::string>(answer.body)); }
  bool is_error() const { return answered && answer.kind == InvokeAnswer::Kind::Error; }
  // The error text; fails the parse (throws) unless the error is a JSON string.
  std::string error_text() const { return body().get<std::string>(); }
};

inline CommandRequest make_request(std::string command, InvokeArgs args, std::shared_ptr<Recorded> into) {
  CommandRequest request;
  request.command = std::move(command);
  request.args = std::move(args);
  request.answer = AnswerChannel([into](InvokeAnswer answer) {
    into->answered = true;
    into->answer = std::move(answer);
  });
  return request;
}

}  // namespace tarnel::devices::testing
