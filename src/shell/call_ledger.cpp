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
    records_.emplace(ids, Record{});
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
  answered_order_.push_back(ids);
  if (answered_order_.size() > kRemembered) {
    records_.erase(answered_order_.front());
    answered_order_.pop_front();
  }
  // A listener may deliver to a page, which may offer more calls meanwhile:
  // nothing of `record` is touched after this point.
  for (auto& listener : late) listener(answer);
}

}  // namespace tarnel
