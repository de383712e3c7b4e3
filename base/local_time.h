#pragma once

#include <optional>

#include <date/tz.h>

#include "base/time.h"

namespace kr {

// Whether an instant lies within the years 1 to 9999 (UTC), the span over
// which calendar arithmetic cannot overflow the year.
bool onCalendar(Instant t);

// The wall-clock time that `t` reads in `zone` (in UTC when null), to the
// whole second below. None for an instant off the calendar and for a zone
// whose rules cannot be read (the library reads a zone's file on first use,
// and a file that is missing or cut short makes it throw).
std::optional<date::local_seconds> localTime(Instant t, const date::time_zone* zone);

}  // namespace kr
