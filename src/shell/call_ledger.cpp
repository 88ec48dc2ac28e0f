#include "shell/call_ledger.h"

#include <utility>

namespace tarnel {
namespace {

std::size_t answer_size(const InvokeAnswer& answer) {
  return std::visit([](const auto& body) { return body.size(); }, answer.body);
}

}  // namespace

bool CallLedger::receive(CallIds ids, Listener late) {
  auto found = records_.find(ids);
  if (found == records_.end()) {
    if (records_.size() >= kRemembered) {
      records_.erase(arrival_.front());
      arrival_.pop_front();
    }
    records_.emplace(ids, Record{});
    arrival_.push_back(ids);
    return true;
  }
  Record& record = found->second;
  if (!record.answered) {
    record.late.push_back(std::move(late));
  } else if (record.answer) {
    late(*record.answer);
  }
  return false;
}

void CallLedger::answered(CallIds ids, const InvokeAnswer& answer) {
  auto found = records_.find(ids);
  if (found == records_.end() || found->second.answered) return;
  Record& record = found->second;
  record.answered = true;
  if (answer_size(answer) <= kLargestKeptAnswer) record.answer = answer;
  std::vector<Listener> late = std::move(record.late);
  record.late.clear();
  // A listener may deliver to a page, which may offer more calls meanwhile:
  // nothing of `record` is touched after this point.
  for (auto& listener : late) listener(answer);
}

}  // namespace tarnel
