#pragma once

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

// TZ's value when it is set but currentZone cannot follow it (a rule with
// summer time or with minutes, an unknown name), so the system's zone is
// used instead; nothing otherwise.
std::optional<std::string> unreadableTz();

}  // namespace kr::When
