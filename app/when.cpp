#include "app/when.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>
#include <sys/stat.h>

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

// The zone of the database that keeps the fixed offset of a POSIX rule
// without summer time ("JST-9", "UTC+3", "<+03>-3"): Etc/GMT+h keeps
// UTC-h, the same sign as the rule's. Nothing for other rules, or offsets
// that are not whole hours, which no zone of the database keeps.
std::optional<std::string> fixedOffsetZone(std::string_view rule) {
  std::size_t at = 0;
  if (rule.starts_with('<')) {
    at = rule.find('>');
    if (at == std::string_view::npos || at < 4) return std::nullopt;
    ++at;
  } else {
    while (at < rule.size() && std::isalpha(static_cast<unsigned char>(rule[at]))) ++at;
    if (at < 3) return std::nullopt;
  }
  int sign = 1;
  if (at < rule.size() && (rule[at] == '+' || rule[at] == '-')) sign = rule[at++] == '-' ? -1 : 1;
  // hh[:mm[:ss]], hours of one or two digits.
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t from = at;
    while (at < rule.size() && at - from < 2 && std::isdigit(static_cast<unsigned char>(rule[at])))
      parts[i] = parts[i] * 10 + (rule[at++] - '0');
    if (at == from) return std::nullopt;
    if (at == rule.size() || rule[at] != ':' || i == 2) break;
    ++at;
  }
  // Anything left is a summer-time rule.
  if (at != rule.size() || parts[1] != 0 || parts[2] != 0) return std::nullopt;
  const int west = sign * parts[0];
  if (west == 0) return "Etc/UTC";
  if (west < -14 || west > 12) return std::nullopt;
  return std::string("Etc/GMT") + (west > 0 ? "+" : "-") + std::to_string(west > 0 ? west : -west);
}

// The zone that TZ asks for, or null when TZ is unset or cannot be read.
const date::time_zone* zoneOfTz(const char* tz) {
  if (!tz) return nullptr;
  std::string_view name = tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  // glibc reads an empty TZ as UTC.
  if (name.empty()) name = "UTC";
  constexpr std::string_view kZoneInfo = "/usr/share/zoneinfo/";
  if (name.starts_with(kZoneInfo)) name.remove_prefix(kZoneInfo.size());
  if (const date::time_zone* zone = findZone(name)) return zone;
  if (const std::optional<std::string> fixed = fixedOffsetZone(name)) return findZone(*fixed);
  return nullptr;
}

}  // namespace

std::optional<std::string> unreadableTz() {
  const char* tz = std::getenv("TZ");
  if (!tz || zoneOfTz(tz)) return std::nullopt;
  return std::string(tz);
}

const date::time_zone* currentZone() {
  // The library reads only /etc/localtime, so TZ is looked at here first.
  // A rule it cannot read falls back to the system's zone (the caller is
  // told once, by unreadableTz).
  if (const date::time_zone* zone = zoneOfTz(std::getenv("TZ"))) return zone;
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

const date::time_zone* ZoneCache::get() {
  Key key;
  if (const char* tz = std::getenv("TZ")) key.tz = tz;
  // Replacing the link, as every tool that sets the zone does, gives it a
  // new inode and change time.
  struct stat st {};
  if (::lstat("/etc/localtime", &st) == 0) {
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.changedSec = st.st_ctim.tv_sec;
    key.changedNsec = st.st_ctim.tv_nsec;
  }
  if (key_ != key) {
    zone_ = currentZone();
    key_ = std::move(key);
  }
  return zone_;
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
