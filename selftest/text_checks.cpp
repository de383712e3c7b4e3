/*
 * Checks how durations are worded and whether a clock time falls today or tomorrow, on fixed
 * inputs, so that the result does not hang on the day or on the machine's own zone. Without
 * Tokyo's zone the wording lines are already printed when textChecks() returns false.
 */
#include <chrono>
#include <ostream>
#include <string>

#include <date/tz.h>

#include "app/fmt.h"
#include "app/when.h"
#include "selftest/groups.h"
#include "selftest/selftest.h"

namespace kr::SelfTest {

namespace {

void remainCheck(std::ostream& out, const char* label, Duration seconds, const char* expected) {
  const std::string text = Fmt::remain(seconds);
  check(out, label, text == expected, text);
}

const date::time_zone* tokyo() {
  try {
    return date::locate_zone("Asia/Tokyo");
  } catch (...) {
    // No zone database, or no such zone in it.
    return nullptr;
  }
}

}  // namespace

bool textChecks(std::ostream& out) {
  remainCheck(out, "表記：45分", 2700, "45分");
  remainCheck(out, "表記：1:05", 3900, "1:05");
  remainCheck(out, "表記：端数は切り上げ", 61, "2分");
  // 2 x 86,400 + 3 x 3,600 = 183,600 seconds.
  remainCheck(out, "表記：2日3時間", 183'600, "2日3時間");
  // 8,187 hours are 29,473,200 seconds; the 5 left over must not show.
  const std::string total = Fmt::total(29'473'205);
  check(out, "通算：8,187時間", total == "8,187時間", total);

  const date::time_zone* zone = tokyo();
  if (!zone) return false;
  // B: 2026-11-13 10:00 on Tokyo's clock (a zone without daylight saving).
  using namespace std::chrono;
  const date::local_seconds local = date::local_days{date::year{2026} / 11 / 13} + hours{10};
  const Instant b =
      duration<double>(zone->to_sys(local, date::choose::earliest).time_since_epoch()).count();

  // From 10:00, 11:30 is 90 minutes off, 9:30 comes round after 23.5 hours, and 10:00 itself after
  // a full day.
  check(out, "後の時刻は今日", When::next(11, 30, b, zone) == b + 5400);
  check(out, "過ぎた時刻は明日", When::next(9, 30, b, zone) == b + 84'600);
  check(out, "今ちょうどは明日", When::next(10, 0, b, zone) == b + 86'400);
  return true;
}

}  // namespace kr::SelfTest
