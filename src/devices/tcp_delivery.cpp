#include "devices/tcp_delivery.h"

#include <algorithm>
#include <thread>

namespace tarnel::devices {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the acknowledgement is looked at where the connection does not
// wake its waiter when one comes in: every look after a quarter of the time
// waited so far (the answer comes at most a quarter late), from a tenth of a
// millisecond (a printer on the local network acknowledges within a
// millisecond) up to 50 ms. Where it does, the same looks, from a
// millisecond, only stand in for a report the system failed to give.
constexpr std::chrono::microseconds kFirstAcknowledgementPoll{100};
constexpr milliseconds kLongestAcknowledgementPoll{50};
// While the send buffer is full: acknowledgements that free too little of
// it to make the socket writable are progress all the same.
constexpr milliseconds kWritePoll{200};

const IoError kStalled{IoError::Kind::WriteZero, 0, {}};
const IoError kCutAfterDelivery{IoError::Kind::CutAfterDelivery, 0, {}};
const IoError kEndedBeforeStream{IoError::Kind::EndedBeforeStream, 0, {}};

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
        // Before it had the whole stream.
        if (!peer_sending_) peer_ended_first_ = true;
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
    // An end of the printer's stream that is in before our last byte went
    // out came before the printer had the whole stream.
    if (peer_sending_) {
      if (auto error = discard_incoming()) return after_stream(*error);
      if (!peer_sending_) peer_ended_first_ = true;
    }
    return std::nullopt;
  }

  // After the whole stream is written: every byte acknowledged, then the
  // end of our stream. Held back until then, our end cannot reach a printer
  // that resets when it sees it before the printer's system has sent its
  // last acknowledgement (it may hold one back for a while). nullopt: the
  // printer's end or the grace decides.
  std::optional<IoError> acknowledge_and_end() {
    if (auto error = wait_for_acknowledgement()) return error;
    if (peer_sending_) {
      if (auto error = discard_incoming()) return after_stream(*error);
    }
    if (auto error = connection_.end_sending()) return after_stream(*error);
    if (peer_ended_first_) return kEndedBeforeStream;
    return std::nullopt;
  }

 private:
  std::optional<IoError> wait_for_acknowledgement() {
    const Clock::time_point started = Clock::now();
    for (;;) {
      const std::optional<std::size_t> outstanding = note_acknowledgements();
      if (outstanding && *outstanding == 0) return std::nullopt;
      if (!outstanding) {
        // A system that counted before and no longer does may have seen a
        // reset: one already in is judged here, by what was seen before it.
        if (counted_ && peer_sending_) {
          if (auto error = discard_incoming()) return after_stream(*error);
        }
        return std::nullopt;
      }
      const milliseconds left = left_until(last_progress_ + timing_.stall);
      if (left == milliseconds::zero()) return kStalled;
      const auto poll = std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started) / 4,
                                   kFirstAcknowledgementPoll,
                                   std::chrono::microseconds(kLongestAcknowledgementPoll));
      // Below the system wait's millisecond: a look at what came in, then a
      // sleep (a connection that wakes on the acknowledgement is waited on).
      const bool fine = poll < milliseconds(1) && !(peer_sending_ && connection_.wakes_on_acknowledgement());
      const TcpReadiness ready = connection_.wait(
          false, peer_sending_,
          fine ? milliseconds::zero()
               : std::min(std::max(std::chrono::floor<milliseconds>(poll), milliseconds(1)), left));
      if (fine && !ready.incoming) std::this_thread::sleep_for(poll);
      if (ready.incoming) {
        if (auto error = discard_incoming()) return after_stream(*error);
        // The system takes in the acknowledgement that an end of stream
        // carries before the end itself: bytes still unacknowledged once
        // the end is in mean that the printer ended before it had them.
        if (!peer_sending_) {
          const std::optional<std::size_t> still = note_acknowledgements();
          if (still && *still > 0) peer_ended_first_ = true;
        }
      }
    }
  }

  // A failure once the whole stream was handed over: a printer that had
  // acknowledged every byte before it cut the connection may have printed.
  // A reset acknowledges nothing, so the system's count read after it is
  // still what the printer acknowledged before; where the system no longer
  // tells, what was seen before the failure decides.
  IoError after_stream(IoError error) {
    if (error.kind != IoError::Kind::Os) return error;
    note_acknowledgements();
    return counted_ && acknowledged_ >= handed_over_ ? kCutAfterDelivery : error;
  }

  // The count of stream bytes not yet acknowledged, if the system keeps
  // one; more bytes acknowledged than before is progress.
  std::optional<std::size_t> note_acknowledgements() {
    const std::optional<std::size_t> outstanding = connection_.unacknowledged();
    if (!outstanding) return outstanding;
    counted_ = true;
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
  // The printer ended its stream before it had the whole of ours: its end
  // says nothing about our bytes.
  bool peer_ended_first_ = false;
  std::size_t handed_over_ = 0;
  std::size_t acknowledged_ = 0;  // the most ever seen acknowledged
  bool counted_ = false;  // the system gave a count at least once
  Clock::time_point last_progress_ = Clock::now();
};

}  // namespace

PrinterEndWait::PrinterEndWait(std::unique_ptr<TcpConnection> connection, milliseconds grace)
    : connection_(std::move(connection)), grace_(grace) {}

PrinterEndWait::~PrinterEndWait() = default;

// Every byte acknowledged (or handed over, where that cannot be told): an
// acknowledgement says the printer's system has the bytes, not that the
// printer took them. One that cuts the connection now may have dropped
// them or may have printed them first; one that ends its stream in order
// read it to our end.
TcpDelivery PrinterEndWait::finish() {
  const Clock::time_point grace_end = Clock::now() + grace_;
  for (;;) {
    const milliseconds left = left_until(grace_end);
    if (left == milliseconds::zero()) break;
    if (!connection_->wait(false, true, left).incoming) continue;
    const TcpStep step = connection_->discard_incoming();
    if (step.error) {
      connection_->abort();
      connection_.reset();
      return TcpDelivery::failed(TcpDelivery::Stage::Write, kCutAfterDelivery);
    }
    if (step.peer_ended) break;
  }
  connection_.reset();
  return TcpDelivery::delivered();
}

TcpHandOver hand_over_stream(DeviceBackend& backend, const SocketAddress& target, std::span<const std::uint8_t> data,
                             const TcpTiming& timing) {
  TcpConnect connect = backend.connect_tcp(target, timing.connect);
  if (!connect.connection) return {TcpDelivery::failed(TcpDelivery::Stage::Connect, std::move(connect.error)), {}};
  std::optional<IoError> error;
  {
    Delivery delivery(*connect.connection, timing);
    error = delivery.write(data);
    if (!error) error = delivery.acknowledge_and_end();
  }
  if (!error) return {{}, std::make_unique<PrinterEndWait>(std::move(connect.connection), timing.grace)};
  // A failure answered means nothing more of the stream may reach the
  // printer: whatever the system still holds for it is dropped, not sent.
  // A printer that ended first has every byte acknowledged: its connection
  // closes in order.
  if (error->kind != IoError::Kind::EndedBeforeStream) connect.connection->abort();
  connect.connection.reset();
  return {TcpDelivery::failed(TcpDelivery::Stage::Write, std::move(*error)), {}};
}

TcpDelivery deliver_over_tcp(DeviceBackend& backend, const SocketAddress& target, std::span<const std::uint8_t> data,
                             const TcpTiming& timing) {
  TcpHandOver hand_over = hand_over_stream(backend, target, data, timing);
  return hand_over.end_wait ? hand_over.end_wait->finish() : std::move(hand_over.answer);
}

}  // namespace tarnel::devices
