#include "devices/tcp_delivery.h"

#include <algorithm>

namespace tarnel::devices {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the acknowledgement is looked at: soon at first (a printer on
// the local network acknowledges within a millisecond), then less often.
constexpr milliseconds kFirstAcknowledgementPoll{1};
constexpr milliseconds kLongestAcknowledgementPoll{50};
// While the send buffer is full: acknowledgements that free too little of
// it to make the socket writable are progress all the same.
constexpr milliseconds kWritePoll{200};

const IoError kStalled{IoError::Kind::WriteZero, 0, {}};

milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// The printer's own bytes (status, mostly) are read as they come, so that
// they never stand unread in the receive queue: a close with unread bytes
// resets the connection and drops the tail of the stream.
//
// Progress, for the stall bound, is any byte the system takes from us or
// the printer acknowledges: a printer that reads slowly moves one or the
// other, a printer that takes nothing moves neither.
class Delivery {
 public:
  Delivery(TcpConnection& connection, const TcpTiming& timing) : connection_(connection), timing_(timing) {}

  std::optional<IoError> write(std::span<const std::uint8_t> data) {
    last_progress_ = Clock::now();
    while (!data.empty()) {
      const milliseconds left = left_until(last_progress_ + timing_.stall);
      if (left == milliseconds::zero()) return kStalled;
      const TcpReadiness ready = connection_.wait(true, peer_sending_, std::min(left, kWritePoll));
      if (ready.incoming) {
        if (auto error = discard_incoming()) return error;
      }
      if (ready.can_send) {
        TcpStep step = connection_.send_some(data);
        if (step.error) return step.error;
        if (step.count > 0) {
          data = data.subspan(std::min(step.count, data.size()));
          handed_over_ += step.count;
          last_progress_ = Clock::now();
        }
      }
      note_acknowledgements();
    }
    return std::nullopt;
  }

  // After the whole stream is written: the end of our stream, then every
  // byte acknowledged, then the printer's orderly end of its own stream or
  // a grace without a reset. Where the system keeps no count of what is
  // acknowledged, the wait for it is left out.
  std::optional<IoError> finish() {
    if (auto error = connection_.end_sending()) return error;
    if (auto error = wait_for_acknowledgement()) return error;
    return wait_for_end_or_grace();
  }

 private:
  std::optional<IoError> wait_for_acknowledgement() {
    milliseconds poll = kFirstAcknowledgementPoll;
    for (;;) {
      const std::optional<std::size_t> outstanding = note_acknowledgements();
      if (!outstanding || *outstanding == 0) return std::nullopt;
      const milliseconds left = left_until(last_progress_ + timing_.stall);
      if (left == milliseconds::zero()) return kStalled;
      const TcpReadiness ready = connection_.wait(false, peer_sending_, std::min(poll, left));
      if (ready.incoming) {
        if (auto error = discard_incoming()) {
          // The last acknowledgement and the reset may come together.
          if (connection_.unacknowledged() == 0u) return IoError{IoError::Kind::CutAfterDelivery, 0, {}};
          return error;
        }
      }
      poll = std::min(poll * 2, kLongestAcknowledgementPoll);
    }
  }

  // Every byte acknowledged (or handed over, where that cannot be told): an
  // acknowledgement says the printer's system has the bytes, not that the
  // printer took them. One that cuts the connection now may have dropped
  // them or may have printed them first.
  std::optional<IoError> wait_for_end_or_grace() {
    const Clock::time_point grace_end = Clock::now() + timing_.grace;
    while (peer_sending_) {
      const milliseconds left = left_until(grace_end);
      if (left == milliseconds::zero()) return std::nullopt;
      if (!connection_.wait(false, true, left).incoming) continue;
      if (discard_incoming()) return IoError{IoError::Kind::CutAfterDelivery, 0, {}};
    }
    return std::nullopt;
  }

  // The count of bytes not yet acknowledged, if the system keeps one; more
  // bytes acknowledged than before is progress.
  std::optional<std::size_t> note_acknowledgements() {
    const std::optional<std::size_t> outstanding = connection_.unacknowledged();
    if (!outstanding) return outstanding;
    const std::size_t acknowledged = handed_over_ > *outstanding ? handed_over_ - *outstanding : 0;
    if (acknowledged > acknowledged_) {
      acknowledged_ = acknowledged;
      last_progress_ = Clock::now();
    }
    return outstanding;
  }

  std::optional<IoError> discard_incoming() {
    TcpStep step = connection_.discard_incoming();
    if (step.error) return step.error;
    if (step.peer_ended) peer_sending_ = false;
    return std::nullopt;
  }

  TcpConnection& connection_;
  const TcpTiming& timing_;
  bool peer_sending_ = true;
  std::size_t handed_over_ = 0;
  std::size_t acknowledged_ = 0;
  Clock::time_point last_progress_ = Clock::now();
};

}  // namespace

TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing) {
  TcpConnect connect = backend.connect_tcp(target, timing.connect);
  if (!connect.connection) return TcpDelivery::failed(TcpDelivery::Stage::Connect, std::move(connect.error));
  Delivery delivery(*connect.connection, timing);
  std::optional<IoError> error = delivery.write(data);
  if (!error) error = delivery.finish();
  if (!error) return TcpDelivery::delivered();
  // A failure answered means nothing more of the stream may reach the
  // printer: whatever the system still holds for it is dropped, not sent.
  connect.connection->abort();
  return TcpDelivery::failed(TcpDelivery::Stage::Write, std::move(*error));
}

}  // namespace tarnel::devices
