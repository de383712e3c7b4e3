/*
 * Compares the text that the self-test helpers produce with exact expected strings: the line check
 * writes, and the Japanese text for seconds, type names and pixel counts. check writes to the
 * stream it is given but also clears the shared flag ok when a result is false. A later pass does
 * not set ok again, so tests that call check first put it to true.
 */
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "selftest/details.h"
#include "selftest/selftest.h"

namespace kr::SelfTest {
namespace {

struct LineCase {
  const char* label;
  bool result;
  const char* detail;
  const char* expected;
};

class CheckLine : public testing::TestWithParam<LineCase> {
 protected:
  // ok outlives a single row: after one with a false result, the next passing row would find ok
  // still false and fail.
  void SetUp() override { ok = true; }
};

TEST_P(CheckLine, PrintsMarkLabelAndDetailInFullWidthParentheses) {
  const LineCase& c = GetParam();
  std::ostringstream out;
  check(out, c.label, c.result, c.detail);
  EXPECT_EQ(out.str(), c.expected);
  // ok started as true, so after one call it equals the result of that call.
  EXPECT_EQ(ok, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckLine,
    testing::Values(LineCase{"残り1時間", true, "", "✓ 残り1時間\n"},
                    LineCase{"残り1時間", false, "", "✗ 残り1時間\n"},
                    LineCase{"表記：45分", true, "45分", "✓ 表記：45分（45分）\n"},
                    LineCase{"表記：45分", false, "46分", "✗ 表記：45分（46分）\n"},
                    LineCase{"回数", false, "6回", "✗ 回数（6回）\n"}));

TEST(Check, AFailureStaysRecordedThroughLaterPasses) {
  ok = true;
  std::ostringstream out;
  check(out, "a", true);
  EXPECT_TRUE(ok);
  check(out, "b", false);
  check(out, "c", true);
  check(out, "d", true, "x");
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.str(), "✓ a\n✗ b\n✓ c\n✓ d（x）\n");
  // Puts the shared flag back, since this test has left it false on purpose.
  ok = true;
}

// seconds keeps at least one decimal, while whole cuts towards zero: 899.999 gives 899秒, not 900秒,
// and -0.5 gives 0秒 without a minus sign.
struct SecondsCase {
  double value;
  const char* seconds;
  const char* whole;
};

class Seconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(Seconds, ShortestRoundTripWithAFractionAndTruncatedWhole) {
  const SecondsCase& c = GetParam();
  EXPECT_EQ(seconds(c.value), c.seconds);
  EXPECT_EQ(wholeSeconds(c.value), c.whole);
}

// 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to read back the same.
// 1e-5 and 1e16 must come out in plain digits, without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, Seconds,
    testing::Values(SecondsCase{60, "60.0秒", "60秒"}, SecondsCase{0, "0.0秒", "0秒"},
                    SecondsCase{75.25, "75.25秒", "75秒"},
                    SecondsCase{899.999, "899.999秒", "899秒"},
                    SecondsCase{0.1 + 0.2, "0.30000000000000004秒", "0秒"},
                    SecondsCase{-0.5, "-0.5秒", "0秒"}, SecondsCase{-10, "-10.0秒", "-10秒"},
                    SecondsCase{1e-5, "0.00001秒", "0秒"},
                    SecondsCase{1e16, "10000000000000000.0秒", "10000000000000000秒"},
                    SecondsCase{29'473'205, "29473205.0秒", "29473205秒"}));

TEST(Details, TypesAreJoinedWithCommasAndNoSpaces) {
  EXPECT_EQ(types({}), "");
  EXPECT_EQ(types({"PreventUserIdleSystemSleep"}), "PreventUserIdleSystemSleep");
  // A repeated type stays in the list, and the order is kept.
  EXPECT_EQ(types({"PreventUserIdleSystemSleep", "PreventUserIdleDisplaySleep",
                   "PreventUserIdleSystemSleep"}),
            "PreventUserIdleSystemSleep,PreventUserIdleDisplaySleep,PreventUserIdleSystemSleep");
}

TEST(Details, PixelsAreJoinedWithMiddleDots) {
  EXPECT_EQ(pixels(101, 250, 1234), "101・250・1234画素");
  // The largest 64-bit value would come out wrong if a count were narrowed to int on the way.
  EXPECT_EQ(pixels(0, -1, std::numeric_limits<std::int64_t>::max()),
            "0・-1・9223372036854775807画素");
}

}  // namespace
}  // namespace kr::SelfTest
