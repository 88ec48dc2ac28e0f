#pragma once
// A device backend that touches no device: it records what the commands ask
// of the system and answers with what a test set up.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devices/device_backend.h"
#include "devices/device_commands.h"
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

// A connection that takes every byte at once, acknowledges it at once and
// ends its own stream after ours; what it took goes to `received`.
class RecordingConnection final : public TcpConnection {
 public:
  RecordingConnection(std::vector<std::uint8_t>* received, std::optional<IoError> send_error)
      : received_(received), send_error_(std::move(send_error)) {}
  TcpReadiness wait(bool for_sending, bool for_incoming, std::chrono::milliseconds) override {
    return {for_sending, for_incoming && ended_};
  }
  TcpStep send_some(std::span<const std::uint8_t> data) override {
    if (send_error_) return {0, false, send_error_};
    received_->insert(received_->end(), data.begin(), data.end());
    return {data.size(), false, std::nullopt};
  }
  TcpStep discard_incoming() override { return {0, ended_, std::nullopt}; }
  std::optional<IoError> end_sending() override {
    ended_ = true;
    return std::nullopt;
  }
  std::optional<std::size_t> unacknowledged() override { return 0; }
  void abort() override {}

 private:
  bool ended_ = false;
  std::vector<std::uint8_t>* received_;
  std::optional<IoError> send_error_;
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
  std::optional<IoError> connect_error;
  std::optional<IoError> send_error;
  std::string serial_open_error;  // non-empty: the open fails
  std::deque<ScriptedPort::Step> scale_script;

  int system_calls() const {
    return list_calls + static_cast<int>(spooler_jobs.size() + socket_sends.size() + serial_opens.size());
  }

  std::vector<std::chrono::milliseconds> spooler_timeouts;

  PrinterListing list_printers(std::chrono::milliseconds answer_timeout) override {
    ++list_calls;
    spooler_timeouts.push_back(answer_timeout);
    return listing;
  }
  std::optional<std::string> print_to_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                              std::chrono::milliseconds answer_timeout) override {
    spooler_timeouts.push_back(answer_timeout);
    spooler_jobs.emplace_back(printer, std::vector<std::uint8_t>(data.begin(), data.end()));
    return spooler_error;
  }
  TcpConnect connect_tcp(const SocketAddress& target, std::chrono::milliseconds timeout) override {
    socket_sends.emplace_back(target, std::vector<std::uint8_t>());
    connect_timeouts.push_back(timeout);
    if (connect_error) return {nullptr, *connect_error};
    return {std::make_unique<RecordingConnection>(&socket_sends.back().second, send_error), {}};
  }
  SerialOpen open_serial(const std::string& port, std::uint32_t baud) override {
    serial_opens.emplace_back(port, baud);
    if (!serial_open_error.empty()) return SerialOpen{nullptr, serial_open_error};
    return SerialOpen{std::make_unique<ScriptedPort>(scale_script, &port_closed), {}};
  }
};

// One request with a channel that records its answer, from whichever thread
// sends it.
struct Recorded {
  bool answered = false;
  InvokeAnswer answer;
  // Until the answer has come (true) or `limit` has passed (false).
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return came.wait_for(lock, limit, [this] { return answered; });
  }
  std::mutex mutex;
  std::condition_variable came;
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
    {
      std::lock_guard lock(into->mutex);
      into->answered = true;
      into->answer = std::move(answer);
    }
    into->came.notify_all();
  });
  return request;
}

// Hands the command to the program's own handler, which runs it on the
// device thread, and waits for its answer.
inline std::shared_ptr<Recorded> dispatch_and_wait(std::string command, InvokeArgs args) {
  auto recorded = std::make_shared<Recorded>();
  EXPECT_TRUE(dispatch_device_command(make_request(std::move(command), std::move(args), recorded)));
  EXPECT_TRUE(recorded->wait());
  return recorded;
}

// Runs the command to its end on the calling thread over the system's
// backend, so that several can run at once.
inline std::shared_ptr<Recorded> dispatch_here(std::string command, InvokeArgs args) {
  auto recorded = std::make_shared<Recorded>();
  dispatch_device_command_with(make_request(std::move(command), std::move(args), recorded), system_device_backend());
  return recorded;
}

}  // namespace tarnel::devices::testing
