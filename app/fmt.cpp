#include "app/fmt.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "app/when.h"
#include "base/clock_form.h"
#include "base/local_time.h"
#include "base/translation.h"

namespace kr::Fmt {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// A whole count that cannot leave int64: nothing below 0 (NaN included),
// nothing past the maximum.
std::int64_t count(double whole) {
  if (!(whole > 0)) return 0;
  if (whole >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(whole);
}

std::string twoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// How a locale groups the digits of whole numbers.
struct Grouping {
  std::string sizes;      // group sizes from the right, the last repeating
  std::string separator;  // UTF-8
};

Grouping groupingOf(const std::locale& locale) {
  Grouping commas{"\3", ","};  // not const: returned by move
  // The wide facet holds the whole separator; the narrow one keeps only one
  // byte of a separator such as U+202F.
  if (!std::has_facet<std::numpunct<wchar_t>>(locale)) return commas;
  const auto& punct = std::use_facet<std::numpunct<wchar_t>>(locale);
  Grouping g{punct.grouping(), {}};
  const auto sep = static_cast<char32_t>(punct.thousands_sep());
  if (g.sizes.empty() || g.sizes[0] <= 0 || g.sizes[0] == CHAR_MAX || sep == 0 || sep > 0x10FFFF ||
      (sep >= 0xD800 && sep <= 0xDFFF)) {
    return commas;
  }
  appendUtf8(g.separator, sep);
  return g;
}

std::string grouped(std::int64_t n, const Grouping& g) {
  const std::string digits = std::to_string(n);
  std::vector<std::string_view> groups;  // from the right
  std::size_t end = digits.size();
  std::size_t index = 0;
  for (;;) {
    const char size = g.sizes[index];
    if (size <= 0 || size == CHAR_MAX || static_cast<std::size_t>(size) >= end) {
      groups.emplace_back(digits.data(), end);
      break;
    }
    end -= static_cast<std::size_t>(size);
    groups.emplace_back(digits.data() + end, static_cast<std::size_t>(size));
    if (index + 1 < g.sizes.size()) ++index;
  }
  std::string text;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    if (!text.empty()) text += g.separator;
    text += *it;
  }
  return text;
}

// The count for a plural rule: past the range of its type every rule has settled.
unsigned long pluralCount(std::int64_t n) {
  return static_cast<unsigned long>(std::min<std::int64_t>(n, 1'000'000'000));
}

std::string minutesText(std::int64_t m) {
  // TRANSLATORS: a length of minutes, in the menu's first row and the statistics.
  return trf(trn("%1$s分", "%1$s分", pluralCount(m)), {std::to_string(m)});
}

std::string hoursText(std::int64_t h, const std::string& digits) {
  return trf(trn("%1$s時間", "%1$s時間", pluralCount(h)), {digits});
}

std::string totalText(Duration seconds, const Grouping& g) {
  const std::int64_t hours = count(std::trunc(seconds / 3600));
  if (hours >= 1) return hoursText(hours, grouped(hours, g));
  return minutesText(count(std::trunc(seconds / 60)));
}

// The Japanese texts group digits in threes with commas, whatever the locale.
const Grouping& japaneseGrouping() {
  static const Grouping g{"\3", ","};
  return g;
}

// The user's locale as the environment names it, built once; C's grouping
// when the environment names a locale that is not installed.
const Grouping& userGrouping() {
  static const Grouping g = [] {
    try {
      return groupingOf(std::locale(""));
    } catch (...) {
      return groupingOf(std::locale::classic());
    }
  }();
  return g;
}

}  // namespace

std::string remain(Duration seconds) {
  const std::int64_t m = count(std::ceil(seconds / 60));
  if (m <= 59) return minutesText(m);
  if (m <= 1439) return std::to_string(m / 60) + ":" + twoDigits(m % 60);
  const std::int64_t days = m / 1440;
  const std::int64_t hours = m % 1440 / 60;
  // TRANSLATORS: a time left of days and hours: %1$s the days ("2日"), %2$s the hours ("3時間").
  return trf(trc("日と時間", "%1$s%2$s"),
             {trf(trn("%1$s日", "%1$s日", pluralCount(days)), {std::to_string(days)}),
              hoursText(hours, std::to_string(hours))});
}

std::string total(Duration seconds) {
  return totalText(seconds, translated() ? userGrouping() : japaneseGrouping());
}

std::string total(Duration seconds, const std::locale& locale) {
  return totalText(seconds, groupingOf(locale));
}

std::string clock(Instant t) { return clock(t, nullptr); }

std::string clock(Instant t, const date::time_zone* zone) {
  const std::optional<date::local_seconds> local = localTime(t, zone ? zone : When::currentZone());
  if (!local) return {};
  using std::chrono::seconds;
  const date::hh_mm_ss<seconds> time(*local - date::floor<date::days>(*local));
  return clockText(static_cast<int>(time.hours().count()),
                   static_cast<int>(time.minutes().count()));
}

std::string clockText(int hour, int minute) {
  if (!translated()) return std::to_string(hour) + ":" + twoDigits(minute);
  // The locale's form, read once: it does not change while the program runs.
  static const ClockForm form = userClockForm();
  return kr::clockText(hour, minute, form);
}

}  // namespace kr::Fmt
