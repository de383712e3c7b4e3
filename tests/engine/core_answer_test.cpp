// The refusal that the engine shows while an assertion service answers in
// the background: a request still on its way is a refusal only once it has
// waited kAnswerWait; a refusal shows at once, and stays shown while the
// checks ask again.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "engine/core.h"
#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"

namespace kr {
namespace {

constexpr Instant S = 1'800'000'000;
const Power kMains{false, 100};

enum class Answer { granted, refused, unanswered };

struct WaitCase {
  const char* label;
  Answer answer;   // what the service has said about the system assertion
  Duration after;  // since the start, when the engine is read
  bool failed;
  std::optional<Duration> failsAfter;  // failsAt(), from the start
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.label; }

const WaitCase kWaitCases[] = {
    {"GrantedAtTheStart", Answer::granted, 0, false, std::nullopt},
    {"GrantedReadLater", Answer::granted, 30, false, std::nullopt},
    {"RefusedAtOnce", Answer::refused, 0, true, std::nullopt},
    {"UnansweredAtTheStart", Answer::unanswered, 0, false, kAnswerWait},
    {"UnansweredJustBeforeTheWaitEnds", Answer::unanswered, 0.999, false, kAnswerWait},
    {"UnansweredWhenTheWaitEnds", Answer::unanswered, kAnswerWait, true, kAnswerWait},
    {"UnansweredLongAfter", Answer::unanswered, 5, true, kAnswerWait},
};

class AnswerWait : public testing::TestWithParam<WaitCase> {};

TEST_P(AnswerWait, FailedOnlyOnceRefusedOrWaitedTooLong) {
  const WaitCase& c = GetParam();
  test::AssertionDouble service;
  FilePrefs store = test::openStore("answer.wait");
  Core core(store, service);
  const std::string system(kSystemAssertion);
  if (c.answer == Answer::refused) service.refusedTypes.insert(system);
  if (c.answer == Answer::unanswered) service.unansweredTypes.insert(system);

  core.start(std::nullopt, S);

  EXPECT_EQ(core.failed(S + c.after), c.failed);
  EXPECT_EQ(core.failsAt(),
            c.failsAfter ? std::optional<Instant>(S + *c.failsAfter) : std::nullopt);
  EXPECT_TRUE(core.awake());
  EXPECT_EQ(core.look(), c.answer == Answer::granted ? Look::display : Look::asleep);
}

INSTANTIATE_TEST_SUITE_P(Core, AnswerWait, testing::ValuesIn(kWaitCases),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(AnswerWaitTimeline, AGrantLostIsWaitedForFromTheLossAndARetryKeepsTheRefusalShown) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("answer.timeline");
  Core core(store, service);
  const std::string system(kSystemAssertion);
  service.unansweredTypes.insert(system);

  core.start(std::nullopt, S);
  // The answer comes: the service grants, and the engine takes it up.
  service.unansweredTypes.clear();
  core.assertionsChanged(S + 0.5);
  EXPECT_FALSE(core.failed(S + 0.5));
  EXPECT_TRUE(core.keeper().system());

  // The service restarts at S + 20 and forgets the grant; asked again, it
  // has not answered yet. The wait runs from the loss, not from the start.
  service.held.clear();
  service.unansweredTypes.insert(system);
  core.assertionsChanged(S + 20);
  EXPECT_FALSE(core.failed(S + 20.5));
  EXPECT_EQ(core.failsAt(), S + 20 + kAnswerWait);
  EXPECT_TRUE(core.failed(S + 20 + kAnswerWait));

  // It refuses; the check asks again and waits for the answer: the refusal
  // stays shown meanwhile.
  service.unansweredTypes.clear();
  service.refusedTypes.insert(system);
  core.assertionsChanged(S + 22);
  EXPECT_TRUE(core.failed(S + 22));
  service.refusedTypes.clear();
  service.unansweredTypes.insert(system);
  core.tick(S + 30, kMains);
  EXPECT_TRUE(core.failed(S + 30));
  EXPECT_EQ(core.failsAt(), S + 20 + kAnswerWait);

  // Granted at last; a stop and a new start wait afresh.
  service.unansweredTypes.clear();
  core.tick(S + 40, kMains);
  EXPECT_FALSE(core.failed(S + 40));
  EXPECT_EQ(core.failsAt(), std::nullopt);
  core.stop(S + 50);
  service.unansweredTypes.insert(system);
  core.start(std::nullopt, S + 60);
  EXPECT_FALSE(core.failed(S + 60.5));
  EXPECT_TRUE(core.failed(S + 61));
  EXPECT_FALSE(core.failed(S + 50)) << "nothing fails without a session";
}

TEST(AnswerWaitTimeline, TheKeepersRefusalIsShownAtOnce) {
  // A keeper that refuses asks nobody, whatever the service still owes.
  test::AssertionDouble service;
  FilePrefs store = test::openStore("answer.refuse");
  Core core(store, service);
  service.unansweredTypes.insert(std::string(kSystemAssertion));
  core.keeper().refuse = true;
  core.start(std::nullopt, S);
  EXPECT_TRUE(core.failed(S));
  EXPECT_EQ(core.failsAt(), std::nullopt);
}

}  // namespace
}  // namespace kr
