#pragma once
// The calls a web view's pages have sent, each known by its two ids (the
// page draws both at random for every call), so that a call that arrives a
// second time is not carried out again. A page whose protocol request was
// cancelled (a reload, a move to another page) offers the same call again on
// the message channel, although the shell may already have it: that second
// delivery waits for the first one's answer instead. Main loop only.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "shell/command_request.h"

namespace tarnel {

struct CallIds {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  auto operator<=>(const CallIds&) const = default;
};

class CallLedger {
 public:
  using Listener = std::function<void(const InvokeAnswer&)>;
  // Answered calls remembered per view, the oldest answer forgotten first; a
  // later delivery of a forgotten call would run it. A call with no answer
  // yet is never forgotten: a second delivery of it must wait for the first
  // one's answer, however many calls come meanwhile.
  static constexpr std::size_t kRemembered = 4096;
  // Answers up to this size are kept for deliveries that come after them
  // (null, texts, a printer list): at most 16 MiB for all remembered calls.
  static constexpr std::size_t kLargestKeptAnswer = 4 * 1024;

  // A delivery of the call `ids`. True for the first one: the caller carries
  // the call out, answers its own delivery and then tells answered(). False
  // when the call was received before: it is not carried out again, and
  // `late` gets the call's answer, at once when it is known and kept, or when
  // it comes (never, when the first delivery was left unanswered).
  bool receive(CallIds ids, Listener late);
  // The answer of a call whose first delivery has been answered.
  void answered(CallIds ids, const InvokeAnswer& answer);

  std::size_t remembered() const { return records_.size(); }

 private:
  struct Record {
    bool answered = false;
    std::optional<InvokeAnswer> answer;  // when answered and small enough
    std::vector<Listener> late;
  };
  std::map<CallIds, Record> records_;
  std::deque<CallIds> answered_order_;  // oldest answer first
};

}  // namespace tarnel
