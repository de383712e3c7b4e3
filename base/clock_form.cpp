/*
 * Finds out how the user's locale writes clock times and formats an hour and minute that way.
 * userClockForm reads the locale's patterns and marks, clockFormOf reduces them to a ClockForm,
 * and clockText applies it without touching the locale again.
 */
#include "base/clock_form.h"

#include <langinfo.h>
#include <locale.h>

#include <utility>

namespace kr {

namespace {

// The locale as a handle that frees itself.
class LocaleHandle {
 public:
  explicit LocaleHandle(locale_t l) : l_(l) {}
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  ~LocaleHandle() {
    // newlocale gives a null handle on failure, which freelocale must not receive.
    if (l_ != static_cast<locale_t>(nullptr)) freelocale(l_);
  }
  locale_t get() const { return l_; }

 private:
  locale_t l_;
};

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

ClockForm clockFormOf(const std::string& time, const std::string& twelveHourTime, std::string am,
                      std::string pm) {
  // %r is the 12-hour pattern, %T and %R the 24-hour ones.
  const std::string pattern = time.find("%r") != std::string::npos ? twelveHourTime : time;
  ClockForm form;
  // Without both marks 3:00 would be ambiguous, so such a locale gets 24 hours even if its pattern
  // has %I.
  form.twelveHour =
      !am.empty() && !pm.empty() &&
      (pattern.find("%I") != std::string::npos || pattern.find("%l") != std::string::npos);
  form.padHour = !form.twelveHour && (pattern.find("%H") != std::string::npos ||
                                      pattern.find("%T") != std::string::npos ||
                                      pattern.find("%R") != std::string::npos);
  const std::size_t mark = pattern.find("%p");
  // Starting at the first % skips literal letters before it. In "%p %I:%M" the mark is at 0 and
  // the hour letter at 4, so the mark comes first; with no hour letter found it goes last.
  const std::size_t hour = pattern.find_first_of("IlH", pattern.find('%'));
  form.markFirst = mark != std::string::npos && hour != std::string::npos && mark < hour;
  form.am = std::move(am);
  form.pm = std::move(pm);
  return form;
}

ClockForm userClockForm() {
  const LocaleHandle locale(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)));
  if (locale.get() == static_cast<locale_t>(nullptr)) {
    ClockForm padded;
    padded.padHour = true;
    return padded;
  }
  // Copied into strings because the langinfo text belongs to the locale, which is freed on return.
  const auto item = [&](nl_item i) { return std::string(nl_langinfo_l(i, locale.get())); };
  return clockFormOf(item(T_FMT), item(T_FMT_AMPM), item(AM_STR), item(PM_STR));
}

std::string clockText(int hour, int minute, const ClockForm& form) {
  if (!form.twelveHour)
    return (form.padHour ? twoDigits(hour) : std::to_string(hour)) + ":" + twoDigits(minute);
  // Hours 0 and 12 both show as 12: 0:05 becomes 12:05 with the am mark, 13:05 becomes 1:05 with
  // pm.
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  const std::string& mark = hour < 12 ? form.am : form.pm;
  const std::string time = std::to_string(shown) + ":" + twoDigits(minute);
  return form.markFirst ? mark + " " + time : time + " " + mark;
}

}  // namespace kr
