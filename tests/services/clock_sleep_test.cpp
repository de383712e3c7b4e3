// Sleep read from the growth of CLOCK_BOOTTIME - CLOCK_MONOTONIC.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "services/clock_sleep.h"

namespace kr {
namespace {

struct Case {
  const char* what;
  std::int64_t start;               // the difference at construction, µs
  std::vector<std::int64_t> looks;  // the difference at each later look
  std::vector<bool> slept;          // what each look answers
};

TEST(ClockSleep, ASleepIsTheGrowthOfTheDifferenceBetweenTheClocks) {
  const Case cases[] = {
      {"awake all along", 0, {0, 3, 7, 7}, {false, false, false, false}},
      {"awake, a machine that slept before we started",
       86'400'000'000,
       {86'400'000'000, 86'400'000'004},
       {false, false}},
      {"a sleep of a minute, told once", 5, {5, 60'000'005, 60'000'005}, {false, true, false}},
      {"jitter of reading the clocks one after the other",
       100,
       {600'100, 400, 900'000},
       {false, false, false}},
      {"just over the threshold", 0, {1'000'001}, {true}},
      {"two sleeps, each told", 0, {30'000'000, 30'000'000, 95'000'000}, {true, false, true}},
      {"a difference that shrinks is no sleep",
       50'000'000,
       {10'000'000, 10'000'000},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClockSleep clocks(c.start);
    std::vector<bool> got;
    for (std::int64_t look : c.looks) got.push_back(clocks.slept(look));
    EXPECT_EQ(got, c.slept);
  }
}

TEST(ClockSleep, ASleepReportedElsewhereIsNotToldAgain) {
  ClockSleep clocks(0);
  // logind announced the wake; the clocks already show the sleep.
  clocks.restart(120'000'000);
  EXPECT_FALSE(clocks.slept(120'000'000));
  EXPECT_TRUE(clocks.slept(200'000'000));
}

}  // namespace
}  // namespace kr
