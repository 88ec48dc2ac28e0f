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

const IoError kStalled{IoError::Kind::WriteZero, 0, {}};

TcpDelivery write_failure(IoError error) { return TcpDelivery::failed(TcpDelivery::Stage::Write, std::move(error)); }

milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// The printer's own bytes (status, mostly) are read as they come, so that
// they never stand unread in the receive queue: a close with unread bytes
// resets the connection and drops the tail of the stream.
class Delivery {
 public:
  Delivery(TcpConnection& connection, milliseconds stall) : connection_(connection), stall_(stall) {}

  std::optional<IoError> write(std::span<const std::uint8_t> data) {
    Clock::time_point last_progress = Clock::now();
    while (!data.empty()) {
      const milliseconds left = left_until(last_progress + stall_);
      if (left == milliseconds::zero()) return kStalled;
      const TcpReadiness ready = connection_.wait(true, peer_sending_, left);
      if (ready.incoming) {
        if (auto error = discard_incoming()) return error;
      }
      if (ready.can_send) {
        TcpStep step = connection_.send_some(data);
        if (step.error) return step.error;
        if (step.count > 0) {
          data = data.subspan(std::min(step.count, data.size()));
          last_progress = Clock::now();
        }
      }
    }
    return std::nullopt;
  }

  std::optional<IoError> finish() {
    if (auto error = connection_.end_sending()) return error;
    Clock::time_point last_progress = Clock::now();
    std::optional<std::size_t> before;
    milliseconds poll = kFirstAcknowledgementPoll;
    for (;;) {
      const std::optional<std::size_t> outstanding = connection_.unacknowledged();
      if (outstanding == 0u) return std::nullopt;
      // Without a count, a printer that ended its stream after ours is the
      // best sign that it has read everything.
      if (!outstanding && !peer_sending_) return std::nullopt;
      if (outstanding && (!before || *outstanding < *before)) {
        before = outstanding;
        last_progress = Clock::now();
      }
      const milliseconds left = left_until(last_progress + stall_);
      if (left == milliseconds::zero()) return kStalled;
      const TcpReadiness ready = connection_.wait(false, peer_sending_, std::min(poll, left));
      if (ready.incoming) {
        if (auto error = discard_incoming()) return error;
      }
      poll = std::min(poll * 2, kLongestAcknowledgementPoll);
    }
  }

 private:
  std::optional<IoError> discard_incoming() {
    TcpStep step = connection_.discard_incoming();
    if (step.error) return step.error;
    if (step.peer_ended) peer_sending_ = false;
    return std::nullopt;
  }

  TcpConnection& connection_;
  milliseconds stall_;
  bool peer_sending_ = true;
};

}  // namespace

TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target,
                             std::span<const std::uint8_t> data, const TcpTiming& timing) {
  TcpConnect connect = backend.connect_tcp(target, timing.connect);
  if (!connect.connection) return TcpDelivery::failed(TcpDelivery::Stage::Connect, std::move(connect.error));
  Delivery delivery(*connect.connection, timing.stall);
  if (auto error = delivery.write(data)) return write_failure(std::move(*error));
  if (auto error = delivery.finish()) return write_failure(std::move(*error));
  return TcpDelivery::delivered();
}

}  // namespace tarnel::devices
