#include "app/when.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <date/tz.h>

#include "base/local_time.h"

namespace kr::When {

namespace {

// 0001-01-01 and 9999-12-31 23:59:59 UTC: the span the zone rules are
// computed for without overflowing the calendar's year; a clock time on
// either side of it may roll over by a day or two.
constexpr double kFirst = -62135596800.0;
constexpr double kLast = 253402300799.0;

const date::time_zone* findZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

// The instant of a local clock time. A time inside a forward jump is read
// with the offset from before the jump, which moves it on by the jump's
// length; a time that occurs twice is read with the first offset, the
// earlier occurrence.
date::sys_seconds resolve(date::local_seconds local, const date::time_zone* zone) {
  if (!zone) return date::sys_seconds(local.time_since_epoch());
  const date::local_info info = zone->get_info(local);
  return date::sys_seconds(local.time_since_epoch() - info.first.offset);
}

}  // namespace

const date::time_zone* currentZone() {
  // The library reads only /etc/localtime, so TZ is looked at here first.
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    // glibc reads an empty TZ as UTC.
    if (name.empty()) name = "UTC";
    constexpr std::string_view kZoneInfo = "/usr/share/zoneinfo/";
    if (name.starts_with(kZoneInfo)) name.remove_prefix(kZoneInfo.size());
    if (const date::time_zone* zone = findZone(name)) return zone;
    // A POSIX rule such as "JST-9" or an unknown name: the system's zone.
  }
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

Instant next(int hour, int minute, Instant after, const date::time_zone* zone) {
  if (!zone) zone = currentZone();
  const std::optional<date::local_seconds> local = localTime(after, zone);
  if (!local) return after;
  try {
    const auto day = date::floor<date::days>(*local);
    const auto clockTime = std::chrono::hours(hour) + std::chrono::minutes(minute);

    const date::local_seconds today = day + clockTime;
    // Hours and minutes past their range roll over as a calendar rolls them,
    // within the span the rules cover.
    const auto todayCount = static_cast<double>(today.time_since_epoch().count());
    if (todayCount < kFirst - 2 * 86400.0 || todayCount > kLast + 2 * 86400.0) return after;
    const date::sys_seconds candidate = resolve(today, zone);
    if (static_cast<double>(candidate.time_since_epoch().count()) > after) {
      return static_cast<double>(candidate.time_since_epoch().count());
    }
    // The next calendar day, not 86,400 seconds on: a day of a clock change
    // is shorter or longer.
    const date::sys_seconds tomorrow = resolve(today + date::days(1), zone);
    return static_cast<double>(tomorrow.time_since_epoch().count());
  } catch (...) {
    return after;  // a zone whose rules cannot be read
  }
}

}  // namespace kr::When
