/*
 * Checks how an hour and minute become the next instant at which a zone's clock shows them, and
 * which zone counts when the caller names none. Expected instants are built from UTC dates with
 * utc(), so the expectations do not depend on the zone arithmetic under test. Tests of the user's
 * zone set TZ through an EnvVar in a narrow scope before asking, because the answer must follow
 * the variable as it changes within one process.
 */
#include "app/when.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <date/tz.h>

#include "support.h"

namespace kr {
namespace {

struct NextCase {
  const char* name;
  const char* zone;
  double after;
  int hour;
  int minute;
  double expected;
};

TEST(When, NextIsTheClockTimeTodayIfLaterElseTomorrow) {
  const double b = utc(2026, 11, 13, 1, 0);  // 10:00 in Tokyo
  // The result lies strictly after the given instant: at exactly 10:00 the next 10:00 is 86400
  // seconds away, and 9:30, half an hour past, is 86400 - 1800 = 84600 away. On Lord Howe Island
  // 2:15 falls in the gap and becomes 2:45 at UTC+11, which is 15:45 UTC.
  const NextCase cases[] = {
      {"later today", "Asia/Tokyo", b, 11, 30, b + 5400},
      {"passed today", "Asia/Tokyo", b, 9, 30, b + 84600},
      {"now exactly", "Asia/Tokyo", b, 10, 0, b + 86400},
      {"half a second past", "Asia/Tokyo", b + 0.5, 10, 0, b + 86400},
      {"half a second before", "Asia/Tokyo", b - 0.5, 10, 0, b},
      {"midnight is tomorrow's", "Asia/Tokyo", b, 0, 0, utc(2026, 11, 13, 15, 0)},
      {"day of the zone, not of UTC", "Asia/Tokyo", utc(2026, 11, 12, 23, 0), 8, 0,
       utc(2026, 11, 13, 23, 0)},
      // Europe/Berlin jumps from 02:00 to 03:00 on 2026-03-29 and back from
      // 03:00 to 02:00 on 2026-10-25.
      {"23-hour day", "Europe/Berlin", utc(2026, 3, 28, 11, 0), 12, 0, utc(2026, 3, 29, 10, 0)},
      {"25-hour day", "Europe/Berlin", utc(2026, 10, 24, 10, 0), 12, 0, utc(2026, 10, 25, 11, 0)},
      {"skipped time moves on by the gap", "Europe/Berlin", utc(2026, 3, 28, 23, 30), 2, 30,
       utc(2026, 3, 29, 1, 30)},
      {"after the gap: the next day's", "Europe/Berlin", utc(2026, 3, 29, 2, 0), 2, 30,
       utc(2026, 3, 30, 0, 30)},
      {"doubled time: the earlier", "Europe/Berlin", utc(2026, 10, 24, 22, 0), 2, 30,
       utc(2026, 10, 25, 0, 30)},
      {"between the two: the next day's", "Europe/Berlin", utc(2026, 10, 25, 0, 45), 2, 30,
       utc(2026, 10, 26, 1, 30)},
      // Lord Howe Island's clocks jump half an hour, 02:00 to 02:30, on 2026-10-04.
      {"half-hour gap", "Australia/Lord_Howe", utc(2026, 10, 3, 13, 30), 2, 15,
       utc(2026, 10, 3, 15, 45)},
      {"before 1970", "UTC", utc(1969, 12, 31, 12, 0), 6, 0, utc(1970, 1, 1, 6, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(When::next(c.hour, c.minute, c.after, date::locate_zone(c.zone)), c.expected)
        << c.name;
  }
}

TEST(When, NextReadsTheUsersZoneWhenNoneIsGiven) {
  const double b = utc(2026, 11, 13, 1, 0);
  {
    const EnvVar tz("TZ", "Asia/Tokyo");
    EXPECT_EQ(When::next(11, 30, b, nullptr), b + 5400);
    EXPECT_EQ(When::currentZone(), date::locate_zone("Asia/Tokyo"));
  }
  {
    const EnvVar tz("TZ", "America/New_York");  // 20:00 the day before
    EXPECT_EQ(When::next(21, 0, b), b + 3600);
  }
}

TEST(When, TheCachedZoneFollowsTz) {
  When::ZoneCache zones;
  {
    const EnvVar tz("TZ", "Asia/Tokyo");
    EXPECT_EQ(zones.get(), date::locate_zone("Asia/Tokyo"));
    // The second call has the same TZ, so a remembered zone must equal the one first looked up;
    // the next block then changes TZ under the same cache object.
    EXPECT_EQ(zones.get(), date::locate_zone("Asia/Tokyo"));
  }
  {
    const EnvVar tz("TZ", "America/New_York");
    EXPECT_EQ(zones.get(), date::locate_zone("America/New_York"));
  }
  EXPECT_EQ(zones.get(), When::currentZone()) << "without TZ, the system's zone";
}

struct TzCase {
  const char* tz;
  const char* zone;  // nullptr: not understood, the system's zone
};

TEST(When, PosixRulesOfAFixedOffsetAreFollowed) {
  // POSIX counts offsets westward, as the Etc/GMT names do, so JST-9 is nine hours ahead of UTC
  // and keeps its sign in Etc/GMT-9. A name in angle brackets is only a label; the number after it
  // decides.
  const TzCase cases[] = {
      {"JST-9", "Etc/GMT-9"},
      {"JST-9:00", "Etc/GMT-9"},
      {"UTC+3", "Etc/GMT+3"},
      {"<+03>-3", "Etc/GMT-3"},
      {"<-0330>3:30", nullptr},
      {"UTC0", "Etc/UTC"},
      {"<+0530>-5:30", nullptr},  // no zone of the database keeps half hours
      {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr},
      {"Nowhere/Atlantis", nullptr},
      {"J-9", nullptr},
      {"Asia/Tokyo", "Asia/Tokyo"},
  };
  for (const TzCase& c : cases) {
    SCOPED_TRACE(c.tz);
    const EnvVar tz("TZ", c.tz);
    if (c.zone) {
      EXPECT_EQ(When::currentZone(), date::locate_zone(c.zone));
      EXPECT_EQ(When::unreadableTz(), std::nullopt);
    } else {
      EXPECT_EQ(When::currentZone(), date::current_zone());
      // A fallback to the system's zone is reported too: unreadableTz() hands back the very text
      // that was not understood.
      EXPECT_EQ(When::unreadableTz(), std::optional<std::string>(c.tz));
    }
  }
  {
    // 10:00 in Japan is 01:00 UTC: the picker's 11:30 is 90 minutes on.
    const double b = utc(2026, 11, 13, 1, 0);
    const EnvVar tz("TZ", "JST-9");
    EXPECT_EQ(When::next(11, 30, b), b + 5400);
  }
}

TEST(When, NextLeavesInstantsItCannotPlaceAlone) {
  const auto* tokyo = date::locate_zone("Asia/Tokyo");
  const double inf = std::numeric_limits<double>::infinity();
  // NaN equals nothing, itself included, so it needs isnan() where the other cases compare.
  EXPECT_TRUE(std::isnan(When::next(10, 0, std::nan(""), tokyo)));
  EXPECT_EQ(When::next(10, 0, inf, tokyo), inf);
  EXPECT_EQ(When::next(10, 0, -inf, tokyo), -inf);
  EXPECT_EQ(When::next(10, 0, 1e300, tokyo), 1e300);
  // An hour beyond any clock also returns the starting instant, here 0.
  EXPECT_EQ(When::next(std::numeric_limits<int>::max(), 0, 0, tokyo), 0);
}

}  // namespace
}  // namespace kr
