// Each call of a view, known by its two ids, is carried out once: later
// deliveries of it get its answer instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/call_ledger.h"

namespace tarnel {
namespace {

struct Heard {
  std::vector<std::string> answers;
  CallLedger::Listener listener() {
    return [this](const InvokeAnswer& answer) {
      answers.push_back(std::holds_alternative<std::string>(answer.body) ? std::get<std::string>(answer.body) : "<bytes>");
    };
  }
};

TEST(CallLedger, ALaterDeliveryIsNotCarriedOutAndGetsTheFirstOnesAnswer) {
  CallLedger ledger;
  Heard first, while_running, after_answer;
  EXPECT_TRUE(ledger.receive({7, 8}, first.listener()));
  EXPECT_FALSE(ledger.receive({7, 8}, while_running.listener()));
  EXPECT_TRUE(while_running.answers.empty());
  ledger.answered({7, 8}, InvokeAnswer::ok_value(nullptr));
  EXPECT_EQ(while_running.answers, std::vector<std::string>{"null"});
  // The first delivery answers its own request; the ledger does not.
  EXPECT_TRUE(first.answers.empty());
  EXPECT_FALSE(ledger.receive({7, 8}, after_answer.listener()));
  EXPECT_EQ(after_answer.answers, std::vector<std::string>{"null"});
  // A second answer of the same call changes nothing.
  ledger.answered({7, 8}, invoke_error_from_text("late"));
  EXPECT_EQ(while_running.answers.size(), 1u);
}

TEST(CallLedger, CallsDifferInEitherId) {
  CallLedger ledger;
  Heard heard;
  for (CallIds ids : {CallIds{1, 2}, CallIds{1, 3}, CallIds{2, 2}, CallIds{2, 1}}) {
    EXPECT_TRUE(ledger.receive(ids, heard.listener())) << ids.callback << " " << ids.error;
  }
}

TEST(CallLedger, AnswersTooLargeToKeepReachOnlyTheDeliveriesWaitingForThem) {
  CallLedger ledger;
  Heard waiting, late;
  const std::string large(CallLedger::kLargestKeptAnswer + 1, 'x');
  ASSERT_TRUE(ledger.receive({1, 2}, Heard().listener()));
  ASSERT_FALSE(ledger.receive({1, 2}, waiting.listener()));
  ledger.answered({1, 2}, InvokeAnswer::ok_json(large));
  EXPECT_EQ(waiting.answers, std::vector<std::string>{large});
  // Still known, so not run again, but with no answer to give.
  EXPECT_FALSE(ledger.receive({1, 2}, late.listener()));
  EXPECT_TRUE(late.answers.empty());
}

TEST(CallLedger, RemembersABoundedNumberOfCallsForgettingTheOldest) {
  CallLedger ledger;
  Heard heard;
  for (std::uint32_t i = 0; i < CallLedger::kRemembered + 10; ++i) ASSERT_TRUE(ledger.receive({i, i}, heard.listener()));
  EXPECT_EQ(ledger.remembered(), CallLedger::kRemembered);
  EXPECT_TRUE(ledger.receive({0, 0}, heard.listener()));
  EXPECT_FALSE(ledger.receive({CallLedger::kRemembered + 9, CallLedger::kRemembered + 9}, heard.listener()));
  // An answer for a forgotten call is dropped.
  ledger.answered({5, 5}, InvokeAnswer::ok_value(1));
  EXPECT_TRUE(heard.answers.empty());
}

}  // namespace
}  // namespace tarnel
