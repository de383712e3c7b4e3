#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace date {
class time_zone;
}

namespace kr {

// One window of a schedule: the days it starts on and its clock times, in
// minutes after midnight. An end at or before the start lies on the next day.
struct ScheduleWindow {
  // Bit 0 is Monday, bit 6 Sunday.
  std::uint8_t days = 0;
  int start = 0;  // 0 … 1439
  int end = 0;    // 0 … 1440
  bool operator==(const ScheduleWindow&) const = default;
};

inline constexpr std::uint8_t kEveryDay = 0x7f;

// What a schedule's text reads as: its windows, or the first word that does
// not read, and then no window at all.
struct Schedule {
  std::vector<ScheduleWindow> windows;
  std::optional<std::string> badWord;
  bool ok() const { return !badWord.has_value(); }
  bool operator==(const Schedule&) const = default;
};

// Reads "DAYS START-END[; DAYS START-END…]": DAYS is "daily", a day ("mon" …
// "sun", any case), a range ("mon-fri", "fri-mon" wraps round the week) or a
// comma list of these; the times are H:MM or HH:MM, the end up to 24:00.
// Spaces may stand around every window and between its two words.
Schedule parseSchedule(std::string_view text);

// The text of a one-window schedule, as the file keeps it ("mon-fri 09:00-18:00").
std::string scheduleText(const ScheduleWindow& window);

// Whether `now` lies within a window, read on the wall clock of `zone` (UTC
// when null). A start or an end that a clock change skips passes at the first
// instant after it; one that the clock shows twice counts at its first showing.
bool inSchedule(const Schedule& schedule, Instant now, const date::time_zone* zone);

// What the menu's row shows of a schedule: "月〜金 9:00–18:00", windows
// joined by "、", cut to kScheduleSummaryLength characters with "…".
inline constexpr std::size_t kScheduleSummaryLength = 24;
std::string scheduleSummary(const Schedule& schedule);

// A day's short name, Monday (0) to Sunday (6): "月".
const char* dayName(int day);

// The days of a window as the menu names them ("月〜金", "土日", "毎日").
std::string dayNames(std::uint8_t days);

// "9:00", "18:00", "24:00".
std::string minutesOfDayText(int minutes);

}  // namespace kr
