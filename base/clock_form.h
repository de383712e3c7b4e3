#pragma once

#include <string>

namespace kr {

// How a locale writes a clock time to the minute: "3:00 PM" (en_US),
// "15:00" (de_DE), "下午 3:00" (zh_TW).
struct ClockForm {
  bool twelveHour = false;
  bool padHour = false;    // "09:05" rather than "9:05"
  bool markFirst = false;  // the AM/PM mark before the time
  std::string am = "AM";
  std::string pm = "PM";
};

// The form of the locale that the environment names for times (LC_ALL,
// LC_TIME, LANG); 24 hours with the hour padded where that locale cannot be
// read.
ClockForm userClockForm();

// The form that a locale's time patterns describe: `time` is its pattern for
// a time (T_FMT), `twelveHourTime` the one for the 12-hour clock (T_FMT_AMPM).
ClockForm clockFormOf(const std::string& time, const std::string& twelveHourTime, std::string am,
                      std::string pm);

// hour 0-23, minute 0-59 in the form.
std::string clockText(int hour, int minute, const ClockForm& form);

}  // namespace kr
