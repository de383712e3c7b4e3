#include "app/menu.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <date/tz.h>

#include "app/fmt.h"
#include "app/schedule.h"
#include "app/when.h"
#include "base/joined.h"
#include "base/local_time.h"

namespace kr {

namespace {

std::string clockText(Instant t, const date::time_zone* zone) { return Fmt::clock(t, zone); }

MenuEntry separator() {
  MenuEntry e;
  e.separator = true;
  return e;
}

// An action row with the given check rule; `checkable` rows show their state.
MenuEntry row(std::string title, std::string symbol, MenuAction action, std::int64_t tag = 0,
              bool on = false) {
  MenuEntry e;
  e.title = std::move(title);
  e.symbol = std::move(symbol);
  e.action = action;
  e.tag = tag;
  e.on = on;
  return e;
}

MenuEntry checkRow(std::string title, MenuAction action, std::int64_t tag, bool on) {
  MenuEntry e = row(std::move(title), {}, action, tag, on);
  e.checkable = true;
  return e;
}

MenuEntry radioRow(std::string title, MenuAction action, std::int64_t tag, bool on) {
  MenuEntry e = checkRow(std::move(title), action, tag, on);
  e.radio = true;
  return e;
}

MenuEntry plainRow(std::string title) {
  MenuEntry e;
  e.title = std::move(title);
  return e;
}

MenuEntry parentRow(std::string title, std::string symbol, std::vector<MenuEntry> submenu) {
  MenuEntry e = plainRow(std::move(title));
  e.symbol = std::move(symbol);
  e.submenu = std::move(submenu);
  return e;
}

struct Choice {
  const char* title;
  std::int64_t tag;
};

constexpr Choice kLengths[] = {{"無期限", 0},  {"15分", 15},   {"30分", 30},  {"1時間", 60},
                               {"2時間", 120}, {"4時間", 240}, {"8時間", 480}};
constexpr Choice kExtensions[] = {{"15分", 15}, {"1時間", 60}};
constexpr Choice kBatteryLimits[] = {{"なし", 0}, {"10%", 10}, {"20%", 20}, {"30%", 30}};
constexpr Choice kDefaultLengths[] = {
    {"無期限", 0}, {"1時間", 60}, {"2時間", 120}, {"4時間", 240}, {"8時間", 480}};

constexpr int kMinuteStep = 5;

std::string twoDigits(int n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

// dbusmenu has no custom views, so a clock-time picker becomes the hour and
// the minute as radio lists, each behind a row of its own to keep the menu
// short enough for a panel.
std::vector<MenuEntry> hourMinuteRows(ClockTime picked, MenuAction hourAction,
                                      MenuAction minuteAction) {
  std::vector<MenuEntry> hours;
  hours.reserve(24);
  for (int h = 0; h < 24; ++h)
    hours.push_back(radioRow(std::to_string(h) + "時", hourAction, h, h == picked.hour));

  std::vector<MenuEntry> minutes;
  minutes.reserve(60 / kMinuteStep);
  for (int m = 0; m < 60; m += kMinuteStep)
    minutes.push_back(radioRow(twoDigits(m) + "分", minuteAction, m, m == picked.minute));

  std::vector<MenuEntry> rows;
  rows.reserve(2);
  rows.push_back(parentRow("時", {}, std::move(hours)));
  rows.push_back(parentRow("分", {}, std::move(minutes)));
  return rows;
}

// The start row, then the picker.
MenuEntry untilRow(const MenuState& s, const date::time_zone* zone) {
  std::vector<MenuEntry> rows;
  rows.reserve(4);
  rows.push_back(row("この時刻まで", "play.fill", MenuAction::pickUntil));
  rows.push_back(separator());
  for (MenuEntry& e :
       hourMinuteRows(clockTime(s.picker, zone), MenuAction::pickHour, MenuAction::pickMinute))
    rows.push_back(std::move(e));
  return parentRow("時刻　" + clockText(s.picker, zone), {}, std::move(rows));
}

std::vector<MenuEntry> lengthMenu(const MenuState& s, const date::time_zone* zone) {
  std::vector<MenuEntry> rows;
  rows.reserve(std::size(kLengths) + 2);
  for (const Choice& c : kLengths)
    rows.push_back(
        radioRow(c.title, MenuAction::pickMinutes, c.tag, s.session && s.session->plan == c.tag));
  rows.push_back(separator());
  rows.push_back(untilRow(s, zone));
  return rows;
}

std::vector<MenuEntry> extensionMenu() {
  std::vector<MenuEntry> rows;
  for (const Choice& c : kExtensions) rows.push_back(row(c.title, {}, MenuAction::extend, c.tag));
  return rows;
}

std::vector<MenuEntry> choiceMenu(const Choice* begin, const Choice* end, MenuAction action,
                                  std::int64_t current) {
  std::vector<MenuEntry> rows;
  rows.reserve(static_cast<std::size_t>(end - begin));
  for (const Choice* c = begin; c != end; ++c)
    rows.push_back(radioRow(c->title, action, c->tag, current == c->tag));
  return rows;
}

bool listed(const MenuState& s, const std::string& id) {
  return std::find(s.listedApps.begin(), s.listedApps.end(), id) != s.listedApps.end();
}

constexpr const char* kDayTitles[] = {"月", "火", "水", "木", "金", "土", "日"};

MenuEntry disabled(MenuEntry e) {
  e.enabled = false;
  return e;
}

// One edge of a one-window schedule, opening the picker of "時刻".
MenuEntry scheduleEdge(const char* title, int minutes, MenuAction hour, MenuAction minute) {
  // 24:00 is on no hour row; 0:00 of the next day ends the window the same.
  const ClockTime picked{minutes / 60, minutes % 60};
  return parentRow(std::string(title) + minutesOfDayText(minutes), {},
                   hourMinuteRows(picked, hour, minute));
}

MenuEntry scheduleRow(const MenuState& s) {
  const Schedule schedule = parseSchedule(s.schedule);
  std::vector<MenuEntry> rows;
  rows.reserve(11);
  rows.push_back(checkRow("予定の間", MenuAction::toggleAutoStart, tagOf(AutoStart::schedule),
                          s.whileSchedule));
  rows.push_back(separator());
  if (!schedule.ok()) {
    rows.push_back(disabled(plainRow("予定が読めない：" + *schedule.badWord)));
  } else if (schedule.windows.size() > 1) {
    // Several windows are edited in the file or with --schedule.
    rows.push_back(disabled(plainRow(s.schedule)));
  } else {
    const ScheduleWindow& w = schedule.windows.front();
    for (int d = 0; d < 7; ++d)
      rows.push_back(checkRow(kDayTitles[d], MenuAction::toggleScheduleDay, d, (w.days >> d) & 1u));
    rows.push_back(scheduleEdge("開始 ", w.start, MenuAction::pickScheduleStartHour,
                                MenuAction::pickScheduleStartMinute));
    rows.push_back(scheduleEdge("終了 ", w.end, MenuAction::pickScheduleEndHour,
                                MenuAction::pickScheduleEndMinute));
  }
  std::string title = "予定";
  if (schedule.ok()) title += "（" + scheduleSummary(schedule) + "）";
  return parentRow(std::move(title), {}, std::move(rows));
}

std::vector<MenuEntry> autoStartMenu(const MenuState& s) {
  std::vector<MenuEntry> rows;
  rows.reserve(9 + std::max<std::size_t>(s.applications.size(), 1));
  rows.push_back(checkRow("電源につないでいる間", MenuAction::toggleAutoStart,
                          tagOf(AutoStart::power), s.whilePower));
  MenuEntry fullscreen = checkRow("全画面の間", MenuAction::toggleAutoStart,
                                  tagOf(AutoStart::fullscreen), s.whileFullscreen);
  if (!s.fullscreenAvailable) {
    fullscreen.title += "（このデスクトップでは使えない）";
    fullscreen.enabled = false;
  }
  rows.push_back(std::move(fullscreen));
  rows.push_back(
      checkRow("再生中", MenuAction::toggleAutoStart, tagOf(AutoStart::media), s.whileMedia));
  rows.push_back(separator());
  rows.push_back(scheduleRow(s));
  MenuEntry remote = checkRow("遠隔ログインの間", MenuAction::toggleAutoStart,
                              tagOf(AutoStart::remote), s.whileRemote);
  if (!s.remoteAvailable) {
    remote.title += "（このシステムでは使えない）";
    remote.enabled = false;
  }
  rows.push_back(std::move(remote));
  rows.push_back(checkRow("通信中（" + std::to_string(s.networkRate) + " KB/s 以上）",
                          MenuAction::toggleAutoStart, tagOf(AutoStart::network), s.whileNetwork));
  rows.push_back(checkRow("負荷が高い間（" + std::to_string(s.busyPercent) + "% 以上）",
                          MenuAction::toggleAutoStart, tagOf(AutoStart::busy), s.whileBusy));
  rows.push_back(separator());
  if (s.applications.empty()) {
    MenuEntry none = plainRow("動いているアプリはありません");
    none.enabled = false;
    rows.push_back(std::move(none));
  }
  for (std::size_t i = 0; i < s.applications.size(); ++i) {
    const KnownApplication& app = s.applications[i];
    rows.push_back(checkRow(app.name, MenuAction::toggleApplication, static_cast<std::int64_t>(i),
                            listed(s, app.id)));
  }
  return rows;
}

std::vector<MenuEntry> settingsMenu(const MenuState& s) {
  std::vector<MenuEntry> rows;
  rows.reserve(7);
  rows.push_back(checkRow("ログイン時に起動", MenuAction::toggleLogin, 0, s.loginEnabled));
  rows.push_back(checkRow("起動時に開始", MenuAction::toggleSetting, tagOf(Setting::startAtLaunch),
                          s.startAtLaunch));
  rows.push_back(checkRow("復帰時に開始", MenuAction::toggleSetting, tagOf(Setting::startOnRuro),
                          s.startOnRuro));
  rows.push_back(parentRow("自動で開始", {}, autoStartMenu(s)));
  rows.push_back(parentRow("電池で停止", {},
                           choiceMenu(std::begin(kBatteryLimits), std::end(kBatteryLimits),
                                      MenuAction::pickBattery, s.batteryLimit)));
  rows.push_back(parentRow("開始の長さ", {},
                           choiceMenu(std::begin(kDefaultLengths), std::end(kDefaultLengths),
                                      MenuAction::pickDefault, s.defaultMinutes)));
  std::string shortcut = "ショートカット ⌃⌥⌘W";
  if (s.hotkey && !s.hotkeyOk) shortcut += "（ほかと重なり使えない）";
  rows.push_back(
      checkRow(std::move(shortcut), MenuAction::toggleSetting, tagOf(Setting::hotkey), s.hotkey));
  return rows;
}

std::vector<MenuEntry> statisticsMenu(const MenuState& s) {
  std::vector<MenuEntry> rows;
  rows.reserve(3);
  for (std::string& title : statisticsTitles(s)) {
    MenuEntry e = plainRow(std::move(title));
    e.enabled = false;
    rows.push_back(std::move(e));
  }
  return rows;
}

// Null when there is no zone database: clock times are then read in UTC.
const date::time_zone* userZone(const date::time_zone* zone) {
  return zone ? zone : When::currentZone();
}

}  // namespace

std::optional<Setting> settingOfTag(std::int64_t tag) {
  for (const Setting setting : {Setting::startAtLaunch, Setting::startOnRuro, Setting::hotkey})
    if (tagOf(setting) == tag) return setting;
  return std::nullopt;
}

std::optional<AutoStart> autoStartOfTag(std::int64_t tag) {
  for (const AutoStart source :
       {AutoStart::power, AutoStart::fullscreen, AutoStart::media, AutoStart::schedule,
        AutoStart::remote, AutoStart::network, AutoStart::busy})
    if (tagOf(source) == tag) return source;
  return std::nullopt;
}

std::vector<KnownApplication> applicationRows(const std::vector<std::string>& listed,
                                              std::vector<KnownApplication> known) {
  const auto isListed = [&](const std::string& id) {
    return std::find(listed.begin(), listed.end(), id) != listed.end();
  };
  std::vector<KnownApplication> rows;
  rows.reserve(std::min(known.size(), kMaxApplicationRows));
  // The listed ones in the order the user listed them, each once, whatever
  // order the provider kept.
  for (const std::string& id : listed) {
    const auto it = std::find_if(known.begin(), known.end(),
                                 [&](const KnownApplication& a) { return a.id == id; });
    if (it != known.end() && rows.size() < kMaxApplicationRows) rows.push_back(*it);
  }
  std::vector<KnownApplication> others;
  for (KnownApplication& app : known)
    if (!isListed(app.id)) others.push_back(std::move(app));
  std::sort(others.begin(), others.end(), [](const KnownApplication& a, const KnownApplication& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  for (KnownApplication& app : others) {
    if (rows.size() >= kMaxApplicationRows) break;
    // One row per entry, even if the provider named one twice.
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const KnownApplication& r) { return r.id == app.id; }))
      continue;
    rows.push_back(std::move(app));
  }
  return rows;
}

std::array<std::string, 3> statisticsTitles(const MenuState& s) {
  return {"通算　" + Fmt::total(s.statTotal), "回数　" + std::to_string(s.statCount) + "回",
          "最長　" + Fmt::total(s.statLongest)};
}

std::string stateText(const MenuState& s, const date::time_zone* zone) {
  if (!zone) zone = s.zone;
  if (!s.session) return "眠れる";
  if (s.failed) return "眠れる（宣言できず）";
  std::string text = s.displayHeld ? "起きている・画面も" : "起きている";
  if (s.session->end) {
    const Duration left = s.session->remaining(s.now).value_or(0);
    text += "　残り" + Fmt::remain(left) + "（" + clockText(*s.session->end, zone) + "まで）";
  }
  if (!s.automatic.empty()) text += "（自動：" + s.automatic + "）";
  return text;
}

std::vector<MenuEntry> buildMenu(const MenuState& s, const date::time_zone* zone) {
  if (!zone) zone = s.zone;
  const bool awake = s.session.has_value();
  std::vector<MenuEntry> menu;
  menu.reserve(13);  // the most rows it can have

  MenuEntry state = plainRow(stateText(s, zone));
  state.lookImage = s.look;
  state.enabled = false;
  menu.push_back(std::move(state));

  menu.push_back(separator());

  MenuEntry toggle =
      row(awake ? "停止" : "開始", awake ? "stop.circle" : "play.circle", MenuAction::toggle);
  if (s.hotkey && s.hotkeyOk)
    toggle.key = KeyEquivalent{"w", /*control=*/true, /*option=*/true, /*command=*/true};
  menu.push_back(std::move(toggle));

  menu.push_back(parentRow("時間", "timer", lengthMenu(s, zone)));

  if (s.session && s.session->end)
    menu.push_back(parentRow("延長", "plus.circle", extensionMenu()));

  MenuEntry display = row("画面も", "display", MenuAction::toggleDisplay, 0, s.display);
  display.checkable = true;
  menu.push_back(std::move(display));

  if (!s.rivals.empty()) {
    menu.push_back(separator());
    MenuEntry rivals = plainRow("二重：" + joined(s.rivals, "・"));
    rivals.symbol = "exclamationmark.triangle";
    rivals.enabled = false;
    rivals.tooltip = "同じ役目のアプリも動いています";
    menu.push_back(std::move(rivals));
  }

  menu.push_back(separator());
  menu.push_back(parentRow("設定", "gearshape", settingsMenu(s)));
  menu.push_back(parentRow("記録", "chart.bar", statisticsMenu(s)));
  menu.push_back(separator());

  MenuEntry quit = row("閉じる", "xmark.circle", MenuAction::quit);
  quit.key = KeyEquivalent{"q", /*control=*/false, /*option=*/false, /*command=*/true};
  menu.push_back(std::move(quit));
  return menu;
}

ClockTime clockTime(Instant t, const date::time_zone* zone) {
  using namespace std::chrono;
  const std::optional<date::local_seconds> local = localTime(t, userZone(zone));
  if (!local) return {};
  const date::hh_mm_ss<seconds> time(*local - floor<days>(*local));
  return {static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count())};
}

Instant pickerValue(Instant kept, const std::optional<Session>& session, Instant now,
                    const date::time_zone* zone) {
  if (session && session->end) return *session->end;
  if (kept < now) return When::next(clockTime(now + 3600, zone).hour, 0, now, zone);
  return kept;
}

Instant pickerKeepingChoice(Instant kept, bool chosen, const std::optional<Session>& session,
                            Instant now, const date::time_zone* zone) {
  if (chosen && kept > now) return kept;
  return pickerValue(kept, session, now, zone);
}

Instant pickerChosen(Instant picker, MenuAction action, std::int64_t tag, Instant now,
                     const date::time_zone* zone) {
  ClockTime t = clockTime(picker, zone);
  if (action == MenuAction::pickHour && tag >= 0 && tag <= 23)
    t.hour = static_cast<int>(tag);
  else if (action == MenuAction::pickMinute && tag >= 0 && tag <= 59)
    t.minute = static_cast<int>(tag);
  else
    return picker;
  return When::next(t.hour, t.minute, now, zone);
}

Instant untilTarget(Instant picker, Instant now, const date::time_zone* zone) {
  const ClockTime t = clockTime(picker, zone);
  return When::next(t.hour, t.minute, now, zone);
}

}  // namespace kr
