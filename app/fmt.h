#pragma once

#include <string>

#include "engine/time.h"

namespace date { class time_zone; }

namespace kr::Fmt {

// Time left: whole minutes rounded up ("45分", "1:05", "2日3時間").
std::string remain(Duration seconds);

// Accumulated time: whole hours ("8,187時間", grouped as the user's locale
// groups digits; commas in a locale that does not group) or minutes ("59分").
std::string total(Duration seconds);

// Local clock time "H:mm" (9:05, 13:30, 0:00) in the given zone,
// the user's current zone by default.
std::string clock(Instant t);
std::string clock(Instant t, const date::time_zone* zone);

}  // namespace kr::Fmt
