#pragma once

#include <locale>
#include <string>

#include "base/time.h"

namespace date {
class time_zone;
}

namespace kr::Fmt {

// The texts below are those of the language shown (base/translation.h); the
// forms quoted are the Japanese ones.

// Time left: whole minutes rounded up ("45分", "1:05", "2日3時間").
// Negative and NaN durations read as 0; counts past the int64 range saturate.
std::string remain(Duration seconds);

// Accumulated time: whole hours ("8,187時間": the Japanese text groups with
// commas; a translated one as the user's locale groups digits, commas every
// three digits in a locale that does not group) or minutes ("59分"). Negative and NaN durations
// read as 0; counts past the int64 range saturate.
std::string total(Duration seconds);
// The same with the digit grouping of the given locale.
std::string total(Duration seconds, const std::locale& locale);

// Local clock time: "H:mm" (9:05, 13:30, 0:00) in the Japanese text, the
// form of the user's locale ("3:00 PM", "15:00") in a translated one; in the given zone, the user's
// current zone by default or when null. Empty for an instant that is not
// finite or lies outside the years 1 to 9999.
std::string clock(Instant t);
std::string clock(Instant t, const date::time_zone* zone);
// A clock time of the day (hour 0-23, minute 0-59) in that form.
std::string clockText(int hour, int minute);

}  // namespace kr::Fmt
