/*
 * Checks the schedule code from text to answer: parseSchedule turns text into windows of day bits
 * and minutes, scheduleText writes one window back, scheduleSummary shortens a schedule for the
 * menu, and inSchedule says whether an instant lies within one. Each test walks a table of cases.
 * The clock-change cases go through the whole path, parsing a text and then asking about a UTC
 * instant in a named zone, so a parser failure shows up there as well.
 */
#include "app/schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <date/tz.h>

#include "support.h"

namespace kr {
namespace {

// One bit for each day with Monday lowest, so a set of days is a sum: mon-fri is 1+2+4+8+16 = 31,
// the 0x1f used further down.
constexpr std::uint8_t kMon = 1, kTue = 2, kWed = 4, kThu = 8, kFri = 16, kSat = 32, kSun = 64;

struct ParseCase {
  const char* text;
  std::vector<ScheduleWindow> windows;  // empty: bad
  // Null means the text must parse. An empty string is a real expectation: the empty text is bad,
  // and its bad word is "".
  const char* badWord = nullptr;
};

TEST(Schedule, ParsesEveryFormAndNamesTheFirstBadWord) {
  const std::uint8_t weekdays = kMon | kTue | kWed | kThu | kFri;
  // Times are minutes after midnight: 18:00 is 18*60 = 1080. A window over midnight keeps its
  // smaller end, so 22:00-06:00 is 1320 and 360, and a day range may wrap past Sunday: fri-mon is
  // 16+32+64+1.
  const ParseCase cases[] = {
      {"mon-fri 09:00-18:00", {{weekdays, 540, 1080}}},
      {"daily 0:00-24:00", {{kEveryDay, 0, 1440}}},
      {"DAILY 7:05-7:35", {{kEveryDay, 425, 455}}},
      {"Sat,SUN 10:00-12:30", {{kSat | kSun, 600, 750}}},
      {"fri-mon 22:00-06:00", {{kFri | kSat | kSun | kMon, 1320, 360}}},
      {"mon,wed-fri 8:00-9:00", {{kMon | kWed | kThu | kFri, 480, 540}}},
      {"wed-wed 8:00-9:00", {{kWed, 480, 540}}},
      {"tue 23:00-23:00", {{kTue, 1380, 1380}}},
      {"  mon-fri \t 9:00-12:00 ;sat 10:00-11:00  ", {{weekdays, 540, 720}, {kSat, 600, 660}}},
      {"mon 9:00-12:00;", {{kMon, 540, 720}}},
      {"", {}, ""},
      {" ; ", {}, ";"},
      {"weekdays 9:00-17:00", {}, "weekdays"},
      {"mon-fri", {}, "mon-fri"},
      {"mon-fri 9:00", {}, "9:00"},
      {"mon-fri 9:00-", {}, "9:00-"},
      {"mon-fri 9:00-25:00", {}, "9:00-25:00"},
      {"mon-fri 24:00-10:00", {}, "24:00-10:00"},
      {"mon-fri 9:60-10:00", {}, "9:60-10:00"},
      {"mon 9:00-24:01", {}, "9:00-24:01"},
      {"mon 009:00-10:00", {}, "009:00-10:00"},
      {"mon 9:00-18:00 extra", {}, "extra"},
      {"mon,,tue 9:00-10:00", {}, "mon,,tue"},
      {"mon- 9:00-10:00", {}, "mon-"},
      {"mon 9:00-10:00; tues 9:00-10:00", {}, "tues"},
      {"mon 9:00-10:00; tue 9-10", {}, "9-10"},
  };
  for (const ParseCase& c : cases) {
    const Schedule s = parseSchedule(c.text);
    // Tests the pointer, not the text, because the case with the bad word "" must take this branch
    // too.
    if (c.badWord) {
      EXPECT_FALSE(s.ok()) << c.text;
      EXPECT_EQ(s.badWord.value_or("(none)"), c.badWord) << c.text;
      // One bad entry voids the whole text: in "mon 9:00-10:00; tues 9:00-10:00" the good Monday
      // window is dropped too.
      EXPECT_TRUE(s.windows.empty()) << c.text;
    } else {
      EXPECT_TRUE(s.ok()) << c.text << ": " << s.badWord.value_or("");
      EXPECT_EQ(s.windows, c.windows) << c.text;
    }
  }
}

TEST(Schedule, TextOfOneWindowReadsBackTheSame) {
  // The written form is fixed: two digits for the hour, "daily" for all seven days, a range for
  // three or more days in a row, and commas otherwise, so Saturday with Sunday stays "sat,sun".
  const std::pair<ScheduleWindow, const char*> cases[] = {
      {{0x1f, 540, 1080}, "mon-fri 09:00-18:00"},
      {{kEveryDay, 0, 1440}, "daily 00:00-24:00"},
      {{kSat | kSun, 600, 750}, "sat,sun 10:00-12:30"},
      {{kFri | kSat | kSun | kMon, 1320, 360}, "fri-mon 22:00-06:00"},
      {{kMon | kWed | kFri, 5, 65}, "mon,wed,fri 00:05-01:05"},
  };
  for (const auto& [window, text] : cases) {
    EXPECT_EQ(scheduleText(window), text);
    // Equality of the whole vector also proves that the text reads back as exactly one window.
    EXPECT_EQ(parseSchedule(scheduleText(window)).windows, std::vector<ScheduleWindow>{window});
  }
}

struct InsideCase {
  const char* name;
  const char* zone;
  const char* schedule;
  double at;
  bool inside;
};

TEST(Schedule, WindowsOnTheWallClockAcrossClockChanges) {
  // 2026-11-13 is a Friday. Berlin's clocks go from 02:00 to 03:00 on
  // Sunday 2026-03-29 (at 01:00 UTC) and from 03:00 back to 02:00 on
  // Sunday 2026-10-25 (at 01:00 UTC). Tokyo keeps no summer time.
  const char* tokyo = "Asia/Tokyo";
  const char* berlin = "Europe/Berlin";
  // utc() takes UTC and Tokyo is nine hours ahead, so its Friday begins at 15:00 UTC on Thursday.
  // Offsets from here are Tokyo wall time: fri + 29 h is Saturday 05:00.
  const double fri = utc(2026, 11, 13, 0, 0) - 9 * 3600;  // Friday 00:00 in Tokyo
  const double h = 3600, m = 60;
  // A start is inside and an end is outside. A start the clock skips takes effect at the jump:
  // 02:30 on 2026-03-29 becomes 01:00 UTC, shown as 03:00. A doubled time counts at its first
  // showing, so 02:30 on 2026-10-25 is 00:30 UTC and not 01:30. Saturday 22:00 to 06:00 then lasts
  // nine hours in October (20:00 to 05:00 UTC) and seven in March (21:00 to 04:00 UTC).
  const InsideCase cases[] = {
      {"start counts", tokyo, "mon-fri 09:00-18:00", fri + 9 * h, true},
      {"a second before the start", tokyo, "mon-fri 09:00-18:00", fri + 9 * h - 1, false},
      {"a second before the end", tokyo, "mon-fri 09:00-18:00", fri + 18 * h - 1, true},
      {"the end does not", tokyo, "mon-fri 09:00-18:00", fri + 18 * h, false},
      {"another day", tokyo, "mon-fri 09:00-18:00", fri + 34 * h, false},
      {"over midnight, next morning", tokyo, "fri 22:00-06:00", fri + 29 * h, true},
      {"over midnight, its end", tokyo, "fri 22:00-06:00", fri + 30 * h, false},
      {"over midnight, the morning before", tokyo, "fri 22:00-06:00", fri + 5 * h, false},
      {"to 24:00", tokyo, "fri 20:00-24:00", fri + 24 * h - 1, true},
      {"24:00 is the next day", tokyo, "fri 20:00-24:00", fri + 24 * h, false},
      {"a whole day", tokyo, "thu 12:00-12:00", fri + 11 * h, true},
      {"a whole day, ended", tokyo, "thu 12:00-12:00", fri + 12 * h, false},
      {"the second window", tokyo, "mon 9:00-10:00; fri 9:00-10:00", fri + 9.5 * h, true},
      {"a wrapped range", tokyo, "sat-mon 09:00-18:00", fri + 9.5 * h, false},
      {"a wrapped range, Sunday", tokyo, "sat-mon 09:00-18:00", fri + (48 + 9.5) * h, true},
      {"a bad text keeps nothing", tokyo, "fri 9:00-10:00; someday", fri + 9.5 * h, false},
      {"the day of the zone, not of UTC", tokyo, "fri 00:00-01:00", fri + 0.5 * h, true},
      {"skipped start: before the jump", berlin, "sun 02:30-05:00", utc(2026, 3, 29, 1, 0) - 1,
       false},
      {"skipped start: right after it", berlin, "sun 02:30-05:00", utc(2026, 3, 29, 1, 0), true},
      {"the skipped day's end", berlin, "sun 02:30-05:00", utc(2026, 3, 29, 3, 0), false},
      {"a window inside the skipped hour: never", berlin, "sun 02:10-02:50", utc(2026, 3, 29, 1, 0),
       false},
      {"doubled start: its first showing", berlin, "sun 02:30-04:00", utc(2026, 10, 25, 0, 30),
       true},
      {"doubled start: just before", berlin, "sun 02:30-04:00", utc(2026, 10, 25, 0, 30) - 1,
       false},
      {"doubled end: the first showing ends it", berlin, "sun 01:00-02:30",
       utc(2026, 10, 25, 0, 30), false},
      {"doubled end: the second showing is outside", berlin, "sun 01:00-02:30",
       utc(2026, 10, 25, 1, 35), false},
      {"doubled hour inside a window", berlin, "sun 02:15-02:45", utc(2026, 10, 25, 0, 20), true},
      {"the second 02:20 is no window's", berlin, "sun 02:15-02:45", utc(2026, 10, 25, 1, 20),
       false},
      {"a 25-hour night, last minute", berlin, "sat 22:00-06:00", utc(2026, 10, 25, 5, 0) - m,
       true},
      {"a 25-hour night, its end", berlin, "sat 22:00-06:00", utc(2026, 10, 25, 5, 0), false},
      {"a 23-hour night, its end", berlin, "sat 22:00-06:00", utc(2026, 3, 29, 4, 0), false},
      {"a 23-hour night, before", berlin, "sat 22:00-06:00", utc(2026, 3, 29, 4, 0) - 1, true},
  };
  for (const InsideCase& c : cases) {
    EXPECT_EQ(inSchedule(parseSchedule(c.schedule), c.at, date::locate_zone(c.zone)), c.inside)
        << c.name;
  }
}

TEST(Schedule, SummaryOfTheMenuRow) {
  // Hours lose their leading zero, and days join with 〜 only from three in a row, so Saturday with
  // Sunday reads 土日. The limit counts characters, not bytes: the last case would be 28 long, so 23
  // of them and the "…" remain.
  const std::pair<const char*, const char*> cases[] = {
      {"mon-fri 09:00-18:00", "月〜金 9:00–18:00"},
      {"daily 0:00-24:00", "毎日 0:00–24:00"},
      {"sat,sun 10:00-12:00", "土日 10:00–12:00"},
      {"mon,tue,thu 10:00-12:00", "月火木 10:00–12:00"},
      {"fri-mon 22:00-06:00", "金〜月 22:00–6:00"},
      {"mon,wed,fri 9:00-10:00", "月水金 9:00–10:00"},
      // 24 characters stay whole; one more is cut to 23 and "…".
      {"mon 9:00-10:00; tue 9:00-9:30", "月 9:00–10:00、火 9:00–9:30"},
      {"mon-fri 9:00-12:00; sat 10:00-11:00", "月〜金 9:00–12:00、土 10:00–…"},
  };
  for (const auto& [text, summary] : cases)
    EXPECT_EQ(scheduleSummary(parseSchedule(text)), summary);
}

}  // namespace
}  // namespace kr
