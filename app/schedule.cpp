#include "app/schedule.h"

#include <array>
#include <chrono>
#include <cmath>

#include <date/tz.h>

#include "base/local_time.h"
#include "base/translation.h"

namespace kr {

namespace {

constexpr std::array<std::string_view, 7> kDayWords = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};
constexpr int kMinutesPerDay = 24 * 60;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const std::size_t from = at;
    while (at < text.size() && !isSpace(text[at])) ++at;
    if (at > from) out.push_back(text.substr(from, at - from));
  }
  return out;
}

std::optional<int> dayOf(std::string_view word) {
  if (word.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kDayWords.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k) same = same && (word[k] | 0x20) == kDayWords[i][k];
    if (same) return static_cast<int>(i);
  }
  return std::nullopt;
}

// "daily", a day, a range or a comma list of these.
std::optional<std::uint8_t> daysOf(std::string_view word) {
  if (word.size() == 5) {
    bool daily = true;
    for (std::size_t k = 0; k < 5; ++k) daily = daily && (word[k] | 0x20) == "daily"[k];
    if (daily) return kEveryDay;
  }
  std::uint8_t days = 0;
  while (true) {
    const std::size_t comma = word.find(',');
    const std::string_view item = word.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<int> first = dayOf(item.substr(0, dash));
    if (!first) return std::nullopt;
    int last = *first;
    if (dash != std::string_view::npos) {
      const std::optional<int> to = dayOf(item.substr(dash + 1));
      if (!to) return std::nullopt;
      last = *to;
    }
    // A range past Sunday wraps round to Monday.
    for (int d = *first;; d = (d + 1) % 7) {
      days = static_cast<std::uint8_t>(days | (1u << d));
      if (d == last) break;
    }
    if (comma == std::string_view::npos) return days;
    word.remove_prefix(comma + 1);
  }
}

// H:MM or HH:MM, in minutes after midnight; 24:00 only where `endOfDay`.
std::optional<int> clockOf(std::string_view text, bool endOfDay) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  const int hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (minute > 59) return std::nullopt;
  if (hour == 24 && minute == 0 && endOfDay) return kMinutesPerDay;
  if (hour > 23) return std::nullopt;
  return hour * 60 + minute;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The runs of days set, each from its first day to its last, starting after
// a day that is not set so that a run over Sunday stays one.
template <typename Run>
void forEachRun(std::uint8_t days, Run run) {
  int begin = 0;
  while (begin < 7 && ((days >> begin) & 1u) && ((days >> ((begin + 6) % 7)) & 1u)) ++begin;
  for (int i = 0; i < 7;) {
    const int d = (begin + i) % 7;
    if (!((days >> d) & 1u)) {
      ++i;
      continue;
    }
    int length = 1;
    while (i + length < 7 && ((days >> ((begin + i + length) % 7)) & 1u)) ++length;
    run(d, (d + length - 1) % 7, length);
    i += length;
  }
}

// The instant at which the wall clock of `zone` passes `local`.
date::sys_seconds passes(date::local_seconds local, const date::time_zone* zone) {
  if (!zone) return date::sys_seconds(local.time_since_epoch());
  try {
    const date::local_info info = zone->get_info(local);
    // Skipped: the first instant after the jump. Shown twice: the first showing.
    if (info.result == date::local_info::nonexistent) return info.first.end;
    return date::sys_seconds(local.time_since_epoch() - info.first.offset);
  } catch (...) {
    return date::sys_seconds(local.time_since_epoch());
  }
}

// The number of UTF-8 characters of a text.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// The first `count` characters of a text.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && n++ == count)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace

Schedule parseSchedule(std::string_view text) {
  Schedule schedule;
  const auto bad = [&](std::string_view word) { return Schedule{{}, std::string(word)}; };
  std::string_view rest = text;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view window = trimmed(rest.substr(0, semicolon));
    if (!window.empty()) {
      const std::vector<std::string_view> parts = words(window);
      const std::optional<std::uint8_t> days = daysOf(parts[0]);
      if (!days || parts.size() < 2) return bad(parts[0]);
      const std::size_t dash = parts[1].find('-');
      const std::optional<int> start = clockOf(parts[1].substr(0, dash), false);
      const std::optional<int> end =
          dash == std::string_view::npos ? std::nullopt : clockOf(parts[1].substr(dash + 1), true);
      if (!start || !end) return bad(parts[1]);
      if (parts.size() > 2) return bad(parts[2]);
      schedule.windows.push_back({*days, *start, *end});
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (schedule.windows.empty()) return bad(trimmed(text));
  return schedule;
}

std::string scheduleText(const ScheduleWindow& window) {
  std::string days;
  if ((window.days & kEveryDay) == kEveryDay) {
    days = "daily";
  } else {
    // Monday first wherever the week allows it, so that the file reads as
    // people write it.
    forEachRun(window.days, [&](int first, int last, int length) {
      const auto add = [&](std::string_view part) {
        if (!days.empty()) days += ',';
        days += part;
      };
      if (length >= 3) {
        add(std::string(kDayWords[static_cast<std::size_t>(first)]) + "-" +
            std::string(kDayWords[static_cast<std::size_t>(last)]));
        return;
      }
      for (int i = 0; i < length; ++i) add(kDayWords[static_cast<std::size_t>((first + i) % 7)]);
    });
  }
  const auto clock = [](int minutes) {
    return twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
  };
  return days + " " + clock(window.start) + "-" + clock(window.end);
}

bool inSchedule(const Schedule& schedule, Instant now, const date::time_zone* zone) {
  using namespace std::chrono;
  const std::optional<date::local_seconds> local = localTime(now, zone);
  if (!local) return false;
  const date::local_days today = floor<days>(*local);
  const date::sys_seconds at{seconds(static_cast<std::int64_t>(std::floor(now)))};
  for (const ScheduleWindow& w : schedule.windows) {
    // A window lasts a day at most, so only one that started yesterday or
    // today can hold now.
    for (const date::local_days day : {date::local_days(today - date::days{1}), today}) {
      const unsigned weekday = date::weekday(day).iso_encoding() - 1;
      if (!((w.days >> weekday) & 1u)) continue;
      const int endMinutes = w.end <= w.start ? w.end + kMinutesPerDay : w.end;
      const date::sys_seconds start = passes(day + minutes(w.start), zone);
      const date::sys_seconds end = passes(day + minutes(endMinutes), zone);
      if (start <= at && at < end) return true;
    }
  }
  return false;
}

const char* dayName(int day) {
  // TRANSLATORS: the days of a schedule, short, Monday first.
  switch (day) {
    case 0: return trc("曜日", "月");
    case 1: return trc("曜日", "火");
    case 2: return trc("曜日", "水");
    case 3: return trc("曜日", "木");
    case 4: return trc("曜日", "金");
    case 5: return trc("曜日", "土");
    default: return trc("曜日", "日");
  }
}

std::string dayNames(std::uint8_t days) {
  if ((days & kEveryDay) == kEveryDay) return tr("毎日");
  std::string names;
  const auto add = [&](std::string part) {
    // TRANSLATORS: two days or runs of days one after the other: "月水" (Japanese
    // writes them side by side), "Mon, Wed".
    names = names.empty() ? std::move(part) : trf(trc("曜日を並べる", "%1$s%2$s"), {names, part});
  };
  forEachRun(days, [&](int first, int last, int length) {
    if (length >= 3) {
      // TRANSLATORS: a run of three or more days: "月〜金".
      add(trf(tr("%1$s〜%2$s"), {dayName(first), dayName(last)}));
      return;
    }
    for (int i = 0; i < length; ++i) add(dayName((first + i) % 7));
  });
  return names;
}

std::string minutesOfDayText(int minutes) {
  return std::to_string(minutes / 60) + ":" + twoDigits(minutes % 60);
}

std::string scheduleSummary(const Schedule& schedule) {
  std::string text;
  for (const ScheduleWindow& w : schedule.windows) {
    // TRANSLATORS: one window of a schedule: its days, its start and its end,
    // "月〜金 9:00–18:00".
    const std::string window =
        trf(tr("%1$s %2$s–%3$s"),
            {dayNames(w.days), minutesOfDayText(w.start), minutesOfDayText(w.end)});
    // TRANSLATORS: windows of a schedule one after the other: "…、…".
    text = text.empty() ? window : trf(trc("予定の窓を並べる", "%1$s、%2$s"), {text, window});
  }
  if (characters(text) <= kScheduleSummaryLength) return text;
  return std::string(firstCharacters(text, kScheduleSummaryLength - 1)) + "…";
}

}  // namespace kr
