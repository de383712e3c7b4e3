/*
 * Turns an instant into wall-clock time, with the range check ahead of the integer conversion,
 * which could not hold every double.
 */
#include "base/local_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace kr {

namespace {

constexpr double kFirst = -62135596800.0;  // 0001-01-01 00:00:00 UTC
constexpr double kLast = 253402300799.0;   // 9999-12-31 23:59:59 UTC

}  // namespace

bool onCalendar(Instant t) { return t >= kFirst && t <= kLast; }

std::optional<date::local_seconds> localTime(Instant t, const date::time_zone* zone) {
  if (!onCalendar(t)) return std::nullopt;
  // Floor rather than truncation: -0.5 belongs to second -1 (23:59:59), not to 0.
  const date::sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(std::floor(t)))};
  if (!zone) return date::local_seconds(at.time_since_epoch());
  try {
    return zone->to_local(at);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kr
