#include "app/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <string>

#include <date/tz.h>

#include "engine/session.h"
#include "support.h"

// glibc's newlocale() does not free its copy of LOCPATH (argz_add_sep);
// LeakSanitizer would otherwise blame the locale tests for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace kr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct TextCase {
  double seconds;
  const char* text;
};

TEST(Fmt, RemainRoundsMinutesUp) {
  const TextCase cases[] = {
      {2700, "45分"},
      {3900, "1:05"},
      {61, "2分"},
      {183600, "2日3時間"},
      {0, "0分"},
      {0.001, "1分"},
      {1, "1分"},
      {60, "1分"},
      {59 * 60, "59分"},
      {59 * 60 + 1, "1:00"},
      {3600, "1:00"},
      {23 * 3600 + 59 * 60, "23:59"},
      {23 * 3600 + 59 * 60 + 1, "1日0時間"},
      {24 * 3600 + 59 * 60 + 1, "1日1時間"},  // the minutes are dropped
      {10 * 86400 + 600, "10日0時間"},
      // Out of the callers' range: clamped, never undefined.
      {-5, "0分"},
      {-1e300, "0分"},
      {kNaN, "0分"},
      {kInf, "6405119470038038日18時間"},
      {1e300, "6405119470038038日18時間"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt::remain(c.seconds), c.text) << c.seconds;
}

TEST(Fmt, TotalTruncatesToHoursOrMinutes) {
  const TextCase cases[] = {
      {29473205, "8,187時間"},
      {3599, "59分"},
      {3600, "1時間"},
      {7199, "1時間"},
      {0, "0分"},
      {59, "0分"},
      {61, "1分"},
      {999 * 3600.0, "999時間"},
      {1000 * 3600.0, "1,000時間"},
      {1234567 * 3600.0 + 3599, "1,234,567時間"},
      {-1, "0分"},
      {kNaN, "0分"},
      {kInf, "9,223,372,036,854,775,807時間"},
  };
  // C groups nothing, so commas every three digits stand in.
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt::total(c.seconds, std::locale::classic()), c.text) << c.seconds;
  }
}

// Locales that group, compiled from the system's locale sources into a
// private folder; skipped where the sources are not installed.
class GroupingLocales : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* base = std::getenv("KR_TEST_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/locales.XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    for (const char* name : {"en_IN", "fr_FR", "de_DE"}) {
      const std::string cmd = "localedef -i " + std::string(name) + " -f UTF-8 '" + dir_ + "/" +
                              name + ".UTF-8' >/dev/null 2>&1";
      [[maybe_unused]] const int status = std::system(cmd.c_str());  // warnings still build it
    }
    ::setenv("LOCPATH", dir_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("LOCPATH");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  static std::optional<std::locale> locale(const std::string& name) {
    try {
      return std::locale(name + ".UTF-8");
    } catch (...) {
      return std::nullopt;
    }
  }

  static inline std::string dir_;
};

TEST_F(GroupingLocales, TotalGroupsAsTheLocaleDoes) {
  const struct {
    const char* locale;
    double hours;
    const char* text;
  } cases[] = {
      {"en_IN", 8187, "8,187時間"},
      {"fr_FR", 999, "999時間"},
      {"en_IN", 1234567, "12,34,567時間"},  // 3 then 2
      {"en_IN", 123456789, "12,34,56,789時間"},
      {"fr_FR", 1234567, "1\u202F234\u202F567時間"},  // a separator of several bytes
  };
  for (const auto& c : cases) {
    const auto loc = locale(c.locale);
    if (!loc) GTEST_SKIP() << c.locale << " cannot be built here (locale sources missing)";
    EXPECT_EQ(Fmt::total(c.hours * 3600 + 1, *loc), c.text) << c.locale;
  }
}

// The Japanese text groups with commas under any locale: German's
// "8.187時間" is no Japanese number.
TEST_F(GroupingLocales, TheJapaneseTotalGroupsWithCommasUnderAnyLocale) {
  if (!locale("de_DE")) GTEST_SKIP() << "de_DE cannot be built here (locale sources missing)";
  const EnvVar all("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(Fmt::total(29473205), "8,187時間");
  EXPECT_EQ(Fmt::total(59 * 60), "59分");
}

TEST(Fmt, ClockShowsHoursWithoutLeadingZero) {
  const auto* tokyo = date::locate_zone("Asia/Tokyo");
  const auto* berlin = date::locate_zone("Europe/Berlin");
  const struct {
    const date::time_zone* zone;
    double t;
    const char* text;
  } cases[] = {
      {tokyo, utc(2026, 11, 13, 0, 5), "9:05"},
      {tokyo, utc(2026, 11, 13, 0, 5, 59) + 0.9, "9:05"},  // seconds are dropped
      {tokyo, utc(2026, 11, 13, 4, 30), "13:30"},
      {tokyo, utc(2026, 11, 13, 15, 0), "0:00"},
      {tokyo, utc(2026, 11, 13, 14, 59, 59), "23:59"},
      {berlin, utc(2026, 7, 1, 7, 5), "9:05"},                 // summer time
      {berlin, utc(2026, 12, 1, 8, 5), "9:05"},                // standard time
      {berlin, utc(1969, 12, 31, 22, 59, 59) + 0.5, "23:59"},  // before 1970
      {tokyo, kNaN, ""},
      {tokyo, kInf, ""},
      {tokyo, 1e300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt::clock(c.t, c.zone), c.text) << c.t;
}

// The farthest a session's end may lie ahead: both texts of the menu's first
// row still show it.
TEST(Fmt, TheLongestSessionStillHasItsTexts) {
  constexpr double kAhead = 60.0 * static_cast<double>(kMaxSessionMinutes);
  EXPECT_EQ(Fmt::remain(kAhead), "36500日0時間");
  const auto* tokyo = date::locate_zone("Asia/Tokyo");
  const auto* berlin = date::locate_zone("Europe/Berlin");
  const struct {
    const date::time_zone* zone;
    double now;
    const char* text;  // the end's clock time, 36,500 days on
  } cases[] = {
      {tokyo, utc(2026, 12, 17, 3, 0), "12:00"},
      {berlin, utc(2026, 12, 17, 3, 0), "4:00"},  // 2126-11-23, standard time
      {tokyo, utc(2026, 6, 17, 14, 59), "23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt::clock(c.now + kAhead, c.zone), c.text) << c.now;
}

TEST(Fmt, ClockFollowsTheZoneInTz) {
  const double t = utc(2026, 11, 13, 1, 5);
  const struct {
    const char* tz;
    const char* text;
  } cases[] = {
      {"Asia/Tokyo", "10:05"},
      {":Europe/Berlin", "2:05"},
      {"America/New_York", "20:05"},
      {"/usr/share/zoneinfo/Asia/Kolkata", "6:35"},
      {"", "1:05"},
  };
  for (const auto& c : cases) {
    const EnvVar tz("TZ", c.tz);
    EXPECT_EQ(Fmt::clock(t), c.text) << c.tz;
  }
  // Without TZ the system's zone decides.
  const EnvVar tz("TZ", nullptr);
  EXPECT_EQ(Fmt::clock(t), Fmt::clock(t, date::current_zone()));
}

}  // namespace
}  // namespace kr
