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

TEST(CallLedger, RemembersABoundedNumberOfAnsweredCallsForgettingTheOldestAnswer) {
  CallLedger ledger;
  Heard heard;
  for (std::uint32_t i = 0; i < CallLedger::kRemembered + 10; ++i) {
    ASSERT_TRUE(ledger.receive({i, i}, heard.listener()));
    ledger.answered({i, i}, InvokeAnswer::ok_value(nullptr));
  }
  EXPECT_EQ(ledger.remembered(), CallLedger::kRemembered);
  EXPECT_TRUE(ledger.receive({0, 0}, heard.listener()));
  EXPECT_FALSE(ledger.receive({CallLedger::kRemembered + 9, CallLedger::kRemembered + 9}, heard.listener()));
  // An answer for a forgotten call is dropped.
  ledger.answered({5, 5}, InvokeAnswer::ok_value(1));
  EXPECT_EQ(heard.answers, std::vector<std::string>{"null"});
}

// A slow print, then more quick calls than the bound, answered meanwhile: the
// print is still known, so its second delivery waits for its answer instead
// of running it again. One more than the bound and far more both hold.
TEST(CallLedger, ACallWithNoAnswerYetIsNeverForgotten) {
  for (std::size_t quick : {CallLedger::kRemembered + 1, 3 * CallLedger::kRemembered}) {
    CallLedger ledger;
    Heard print, quick_calls, second_delivery;
    ASSERT_TRUE(ledger.receive({1, 1}, print.listener()));
    for (std::uint32_t i = 0; i < quick; ++i) {
      ASSERT_TRUE(ledger.receive({i + 10, i + 10}, quick_calls.listener()));
      ledger.answered({i + 10, i + 10}, InvokeAnswer::ok_value(nullptr));
    }
    EXPECT_EQ(ledger.remembered(), CallLedger::kRemembered + 1) << quick;
    EXPECT_FALSE(ledger.receive({1, 1}, second_delivery.listener())) << quick;
    ledger.answered({1, 1}, InvokeAnswer::ok_value(nullptr));
    EXPECT_EQ(second_delivery.answers, std::vector<std::string>{"null"}) << quick;
  }
}

// Many calls under way at once are all remembered, past the bound.
TEST(CallLedger, CallsUnderWayAreNotCountedAgainstTheBound) {
  CallLedger ledger;
  Heard heard;
  const std::uint32_t under_way = CallLedger::kRemembered + 5;
  for (std::uint32_t i = 0; i < under_way; ++i) ASSERT_TRUE(ledger.receive({i, i}, heard.listener()));
  EXPECT_EQ(ledger.remembered(), under_way);
  for (std::uint32_t i = 0; i < under_way; ++i) EXPECT_FALSE(ledger.receive({i, i}, heard.listener())) << i;
}

}  // namespace
}  // namespace tarnel
