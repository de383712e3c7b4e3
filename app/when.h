#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"

namespace date {
class time_zone;
}

namespace kr::When {

// The instant of hour:minute:00 on after's calendar day in `zone` when strictly
// later than `after`, else the same clock time on the next calendar day.
// A clock time skipped by a forward jump of the zone's clocks moves forward by
// the length of the jump (02:30 in a one-hour gap is 03:30); one that occurs
// twice is the earlier occurrence. zone: the user's current zone when null.
// An `after` that is not finite or lies outside the years 1 to 9999 is
// returned unchanged.
Instant next(int hour, int minute, Instant after, const date::time_zone* zone = nullptr);

// The user's zone: TZ when it names a zone of the database or is a POSIX
// rule of a fixed whole-hour offset ("JST-9", "UTC+3"), else the system's
// (/etc/localtime). Null when there is no zone database; callers then read
// clock times in UTC.
const date::time_zone* currentZone();

// currentZone(), looked up again only when TZ or the system's zone link
// changed since the last call: a lookup follows every link on the way to
// the zone file, and the state text asks for the zone at each check.
class ZoneCache {
 public:
  const date::time_zone* get();

 private:
  struct Key {
    std::optional<std::string> tz;
    // The link /etc/localtime as lstat sees it; zeros when it is missing.
    std::uint64_t device = 0, inode = 0;
    std::int64_t changedSec = 0, changedNsec = 0;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  const date::time_zone* zone_ = nullptr;
};

// TZ's value when it is set but currentZone cannot follow it (a rule with
// summer time or with minutes, an unknown name), so the system's zone is
// used instead; nothing otherwise.
std::optional<std::string> unreadableTz();

}  // namespace kr::When
