#pragma once

#include "engine/time.h"

namespace date { class time_zone; }

namespace kr::When {

// The instant of hour:minute:00 on after's calendar day in `zone` when strictly
// later than `after`, else the same clock time on the next calendar day.
// zone: the user's current zone when null.
Instant next(int hour, int minute, Instant after, const date::time_zone* zone = nullptr);

}  // namespace kr::When
