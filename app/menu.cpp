/*
 * Turns a MenuState snapshot into a tree of MenuEntry rows, and turns a clock time picked there
 * back into an Instant. buildMenu lays out the top level and calls one helper per submenu; a row
 * that acts carries a MenuAction and a numeric tag, which settingOfTag, autoStartOfTag and
 * pickerChosen read back. The functions keep nothing between calls: the current time comes in as
 * s.now or now. A null zone falls back to s.zone in buildMenu and stateText, and to the current
 * zone where a clock time is worked out.
 */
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
#include "base/translation.h"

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
  // Stores `on` but leaves `checkable` alone; checkRow sets it, as buildMenu does for the display
  // row.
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

// Built on checkRow, so a radio row is checkable as well. The rows of a list are not linked: the
// caller must pass `on` as true for the current value alone.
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

// One fixed option: `title` is the untranslated text that goes to tr, and `tag` is both the value
// the row sends and the value compared with the current setting.
struct Choice {
  const char* title;
  std::int64_t tag;
};

// The titles are looked up as the rows are made.
constexpr Choice kLengths[] = {
    {marked("無期限"), 0},  {marked("15分"), 15},   {marked("30分"), 30},  {marked("1時間"), 60},
    {marked("2時間"), 120}, {marked("4時間"), 240}, {marked("8時間"), 480}};
// Tags are minutes to add, so the one-hour row carries 60.
constexpr Choice kExtensions[] = {{marked("15分"), 15}, {marked("1時間"), 60}};
// Tags are percentages, with 0 for no limit.
constexpr Choice kBatteryLimits[] = {
    {marked("なし"), 0}, {marked("10%"), 10}, {marked("20%"), 20}, {marked("30%"), 30}};
// Minutes, with 0 for no time limit. A stored default that is not in this table leaves all five
// rows off.
constexpr Choice kDefaultLengths[] = {{marked("無期限"), 0},
                                      {marked("1時間"), 60},
                                      {marked("2時間"), 120},
                                      {marked("4時間"), 240},
                                      {marked("8時間"), 480}};

// Minutes between two rows of the minute list: 5 gives 12 rows, 0 to 55.
constexpr int kMinuteStep = 5;

// Pads to two digits for n from 0 up, so 5 becomes "05"; the minute list passes 0 to 55.
std::string twoDigits(int n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

// The hour list: "15時" in the Japanese text, the hour on the locale's clock
// ("3:00 PM", "15:00") in a translated one.
std::string hourTitle(int hour) {
  return translated() ? Fmt::clockText(hour, 0) : std::to_string(hour) + "時";
}

// dbusmenu has no custom views, so a clock-time picker becomes the hour and
// the minute as radio lists, each behind a row of its own to keep the menu
// short enough for a panel.
std::vector<MenuEntry> hourMinuteRows(ClockTime picked, MenuAction hourAction,
                                      MenuAction minuteAction) {
  std::vector<MenuEntry> hours;
  hours.reserve(24);
  // The tag is the hour itself, 0 to 23, which is the range pickerChosen accepts for pickHour.
  for (int h = 0; h < 24; ++h)
    hours.push_back(radioRow(hourTitle(h), hourAction, h, h == picked.hour));

  std::vector<MenuEntry> minutes;
  minutes.reserve(60 / kMinuteStep);
  // A picked minute off the step has no row of its own: at 9:07 hour 9 is on and no minute row is.
  for (int m = 0; m < 60; m += kMinuteStep)
    // TRANSLATORS: a row of the minute list under the clock-time row: "05分".
    minutes.push_back(radioRow(trf(trc("分の一覧", "%1$s分"), {twoDigits(m)}), minuteAction, m,
                               m == picked.minute));

  std::vector<MenuEntry> rows;
  rows.reserve(2);
  rows.push_back(parentRow(tr("時"), {}, std::move(hours)));
  rows.push_back(parentRow(tr("分"), {}, std::move(minutes)));
  return rows;
}

// The start row, then the picker.
MenuEntry untilRow(const MenuState& s, const date::time_zone* zone) {
  std::vector<MenuEntry> rows;
  // The start row, the separator, and the hour and minute parents.
  rows.reserve(4);
  rows.push_back(row(tr("この時刻まで"), "play.fill", MenuAction::pickUntil));
  rows.push_back(separator());
  // The returned vector lives until the loop ends, so its rows can be moved out instead of copying
  // their long submenus.
  for (MenuEntry& e :
       hourMinuteRows(clockTime(s.picker, zone), MenuAction::pickHour, MenuAction::pickMinute))
    rows.push_back(std::move(e));
  // TRANSLATORS: the row that opens the clock-time choice; %1$s is the time chosen.
  return parentRow(trf(tr("時刻　%1$s"), {clockText(s.picker, zone)}), {}, std::move(rows));
}

std::vector<MenuEntry> lengthMenu(const MenuState& s, const date::time_zone* zone) {
  std::vector<MenuEntry> rows;
  rows.reserve(std::size(kLengths) + 2);
  // Without a session no length is on. With one, the row whose tag equals its plan is: a plan of
  // 60 marks the one-hour row.
  for (const Choice& c : kLengths)
    rows.push_back(radioRow(tr(c.title), MenuAction::pickMinutes, c.tag,
                            s.session && s.session->plan == c.tag));
  rows.push_back(separator());
  rows.push_back(untilRow(s, zone));
  return rows;
}

std::vector<MenuEntry> extensionMenu() {
  std::vector<MenuEntry> rows;
  for (const Choice& c : kExtensions)
    rows.push_back(row(tr(c.title), {}, MenuAction::extend, c.tag));
  return rows;
}

// Takes a half-open pointer range so that tables of different lengths share one loop. A `current`
// that matches no tag leaves every row off, as a battery limit of 25 would.
std::vector<MenuEntry> choiceMenu(const Choice* begin, const Choice* end, MenuAction action,
                                  std::int64_t current) {
  std::vector<MenuEntry> rows;
  rows.reserve(static_cast<std::size_t>(end - begin));
  for (const Choice* c = begin; c != end; ++c)
    rows.push_back(radioRow(tr(c->title), action, c->tag, current == c->tag));
  return rows;
}

bool listed(const MenuState& s, const std::string& id) {
  return std::find(s.listedApps.begin(), s.listedApps.end(), id) != s.listedApps.end();
}

// Takes the row by value, so it can wrap a freshly made one in a single expression.
MenuEntry disabled(MenuEntry e) {
  e.enabled = false;
  return e;
}

// One edge of a one-window schedule, opening the picker of "時刻".
// `title` has the time at %1$s.
MenuEntry scheduleEdge(const char* title, int minutes, MenuAction hour, MenuAction minute) {
  // 24:00 is on no hour row; 0:00 of the next day ends the window the same.
  const ClockTime picked{minutes / 60, minutes % 60};
  // The edge is in minutes of the day: 1110 splits into 18 and 30 and marks those two rows, while
  // 1440 splits into 24 and 0 and marks only the minute row 0. The title is made from the unsplit
  // value.
  return parentRow(trf(title, {minutesOfDayText(minutes)}), {},
                   hourMinuteRows(picked, hour, minute));
}

// Shows one of three bodies under the switch: the word that could not be read, the raw text of
// several windows, or an editor for a single window. Only the last has rows that change the
// schedule.
MenuEntry scheduleRow(const MenuState& s) {
  const Schedule schedule = parseSchedule(s.schedule);
  std::vector<MenuEntry> rows;
  // The longest body is the single window: the switch, a separator, seven days and two edges.
  rows.reserve(11);
  rows.push_back(checkRow(tr("予定の間"), MenuAction::toggleAutoStart, tagOf(AutoStart::schedule),
                          s.whileSchedule));
  rows.push_back(separator());
  // Must come before the windows are looked at. It relies on a failed parse having set badWord,
  // which is dereferenced here.
  if (!schedule.ok()) {
    rows.push_back(disabled(plainRow(trf(tr("予定が読めない：%1$s"), {*schedule.badWord}))));
  } else if (schedule.windows.size() > 1) {
    // Several windows are edited in the file or with --schedule.
    rows.push_back(disabled(plainRow(s.schedule)));
  } else {
    // front() needs a successful parse to give at least one window, since the branch above takes
    // just the case of more than one.
    const ScheduleWindow& w = schedule.windows.front();
    // `days` is a bit mask with bit d for day d, and d is also the tag. A mask of 31 has bits 0 to
    // 4 set, so the first five rows are checked.
    for (int d = 0; d < 7; ++d)
      rows.push_back(checkRow(dayName(d), MenuAction::toggleScheduleDay, d, (w.days >> d) & 1u));
    rows.push_back(scheduleEdge(
        // TRANSLATORS: the start of the schedule's window, "開始 9:00".
        tr("開始 %1$s"), w.start, MenuAction::pickScheduleStartHour,
        MenuAction::pickScheduleStartMinute));
    rows.push_back(scheduleEdge(
        // TRANSLATORS: the end of the schedule's window, "終了 18:00".
        tr("終了 %1$s"), w.end, MenuAction::pickScheduleEndHour,
        MenuAction::pickScheduleEndMinute));
  }
  // TRANSLATORS: the schedule's row, with its windows: "予定（月〜金 9:00–18:00）".
  std::string title = schedule.ok() ? trf(tr("予定（%1$s）"), {scheduleSummary(schedule)})
                                    : std::string(tr("予定"));
  // With a schedule that cannot be read the title names no windows, as there are none to
  // summarise; the reason stands in the first body row under the switch.
  return parentRow(std::move(title), {}, std::move(rows));
}

std::vector<MenuEntry> autoStartMenu(const MenuState& s) {
  std::vector<MenuEntry> rows;
  // Nine fixed rows, separators included, then one per application or the single row that says
  // there are none.
  rows.reserve(9 + std::max<std::size_t>(s.applications.size(), 1));
  rows.push_back(checkRow(tr("電源につないでいる間"), MenuAction::toggleAutoStart,
                          tagOf(AutoStart::power), s.whilePower));
  // Kept in a variable because its title and enabled flag may still change before it is added.
  MenuEntry fullscreen = checkRow(tr("全画面の間"), MenuAction::toggleAutoStart,
                                  tagOf(AutoStart::fullscreen), s.whileFullscreen);
  // The row is greyed out rather than dropped, and its check mark still shows the stored setting.
  if (!s.fullscreenAvailable) {
    fullscreen.title = tr("全画面の間（このデスクトップでは使えない）");
    fullscreen.enabled = false;
  }
  rows.push_back(std::move(fullscreen));
  rows.push_back(
      checkRow(tr("再生中"), MenuAction::toggleAutoStart, tagOf(AutoStart::media), s.whileMedia));
  rows.push_back(separator());
  rows.push_back(scheduleRow(s));
  MenuEntry remote = checkRow(tr("遠隔ログインの間"), MenuAction::toggleAutoStart,
                              tagOf(AutoStart::remote), s.whileRemote);
  // Same treatment as the fullscreen row: the title gives the reason and the check mark stays.
  if (!s.remoteAvailable) {
    remote.title = tr("遠隔ログインの間（このシステムでは使えない）");
    remote.enabled = false;
  }
  rows.push_back(std::move(remote));
  rows.push_back(checkRow(trf(tr("通信中（%1$s KB/s 以上）"), {std::to_string(s.networkRate)}),
                          MenuAction::toggleAutoStart, tagOf(AutoStart::network), s.whileNetwork));
  // The doubled percent sign is the format's escape for a literal one, so 80 reads as "80%".
  rows.push_back(checkRow(trf(tr("負荷が高い間（%1$s%% 以上）"), {std::to_string(s.busyPercent)}),
                          MenuAction::toggleAutoStart, tagOf(AutoStart::busy), s.whileBusy));
  rows.push_back(separator());
  if (s.applications.empty()) {
    MenuEntry none = plainRow(tr("動いているアプリはありません"));
    none.enabled = false;
    rows.push_back(std::move(none));
  }
  // The tag is the position in s.applications, not the ID. Whoever handles toggleApplication must
  // look it up in the same list this menu was built from, or a changed order would toggle another
  // application.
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
  rows.push_back(checkRow(tr("ログイン時に起動"), MenuAction::toggleLogin, 0, s.loginEnabled));
  rows.push_back(checkRow(tr("起動時に開始"), MenuAction::toggleSetting,
                          tagOf(Setting::startAtLaunch), s.startAtLaunch));
  // TRANSLATORS: start a session when the computer wakes from sleep.
  rows.push_back(checkRow(tr("復帰時に開始"), MenuAction::toggleSetting,
                          tagOf(Setting::startOnRuro), s.startOnRuro));
  rows.push_back(parentRow(tr("自動で開始"), {}, autoStartMenu(s)));
  rows.push_back(parentRow(tr("電池で停止"), {},
                           choiceMenu(std::begin(kBatteryLimits), std::end(kBatteryLimits),
                                      MenuAction::pickBattery, s.batteryLimit)));
  rows.push_back(parentRow(tr("開始の長さ"), {},
                           choiceMenu(std::begin(kDefaultLengths), std::end(kDefaultLengths),
                                      MenuAction::pickDefault, s.defaultMinutes)));
  // The conflict is mentioned only while the shortcut is switched on; when it is off, hotkeyOk
  // makes no difference to the title.
  std::string shortcut = s.hotkey && !s.hotkeyOk ? tr("ショートカット ⌃⌥⌘W（ほかと重なり使えない）")
                                                 : tr("ショートカット ⌃⌥⌘W");
  rows.push_back(
      checkRow(std::move(shortcut), MenuAction::toggleSetting, tagOf(Setting::hotkey), s.hotkey));
  return rows;
}

// The row of what else keeps the machine awake, with one disabled row per
// program beneath it.
MenuEntry othersRow(const std::vector<OtherProgram>& others) {
  std::vector<MenuEntry> rows;
  for (std::string& title : othersRows(others)) {
    MenuEntry e = plainRow(std::move(title));
    e.enabled = false;
    rows.push_back(std::move(e));
  }
  return parentRow(othersTitle(others.size()), {}, std::move(rows));
}

std::vector<MenuEntry> statisticsMenu(const MenuState& s) {
  std::vector<MenuEntry> rows;
  rows.reserve(3);
  // The titles come in a temporary array that lasts through the loop, so each can be moved into
  // its row. The rows are disabled because they only inform.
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

// Undoes tagOf by comparing the tag with that of each setting, so an unknown number gives nothing
// instead of being cast to a setting that does not exist. A new Setting with a menu row must be
// added to this list, or its tag will not be recognised.
std::optional<Setting> settingOfTag(std::int64_t tag) {
  for (const Setting setting : {Setting::startAtLaunch, Setting::startOnRuro, Setting::hotkey})
    if (tagOf(setting) == tag) return setting;
  return std::nullopt;
}

// Works like settingOfTag, and needs the same upkeep: a source left out of the list has a row
// whose tag reads as nothing.
std::optional<AutoStart> autoStartOfTag(std::int64_t tag) {
  for (const AutoStart source :
       {AutoStart::power, AutoStart::fullscreen, AutoStart::media, AutoStart::schedule,
        AutoStart::remote, AutoStart::network, AutoStart::busy})
    if (tagOf(source) == tag) return source;
  return std::nullopt;
}

// Puts the applications the user listed first and the remaining known ones after them by name, up
// to kMaxApplicationRows in total. With b listed and a, b and c known, each named like its ID, the
// rows are b, a, c. A listed ID that is not among the known ones gets no row.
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
    // The match is copied, not moved, so `known` keeps its IDs for the searches that follow and
    // for the split below.
    const auto it = std::find_if(known.begin(), known.end(),
                                 [&](const KnownApplication& a) { return a.id == id; });
    if (it != known.end() && rows.size() < kMaxApplicationRows) rows.push_back(*it);
  }
  std::vector<KnownApplication> others;
  // Entries may be moved out now, because the searches through `known` are finished.
  for (KnownApplication& app : known)
    if (!isListed(app.id)) others.push_back(std::move(app));
  // Equal names fall back to the ID: std::sort does not keep the order of equal elements, and
  // without the second key such rows could change places between menus.
  std::sort(others.begin(), others.end(), [](const KnownApplication& a, const KnownApplication& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  for (KnownApplication& app : others) {
    // The listed applications may already have filled the limit, in which case none of the others
    // is shown.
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
  // A negative count is raised to 0 before the cast; -1 would otherwise become a huge unsigned
  // number and could choose the wrong plural form. The printed number is statCount itself.
  const auto times = static_cast<unsigned long>(std::max<std::int64_t>(s.statCount, 0));
  return {trf(tr("通算　%1$s"), {Fmt::total(s.statTotal)}),
          trf(trn("回数　%1$s回", "回数　%1$s回", times), {std::to_string(s.statCount)}),
          trf(tr("最長　%1$s"), {Fmt::total(s.statLongest)})};
}

// The text grows from the inside out: the state is put into the format with the time left, and
// that result into the one naming what started the session. Either step is skipped when it has
// nothing to add.
std::string stateText(const MenuState& s, const date::time_zone* zone) {
  // s.zone may be null as well; Fmt::clock then takes the current zone.
  if (!zone) zone = s.zone;
  // TRANSLATORS: the menu's first row and the tooltip: the computer may sleep.
  if (!s.session) return tr("眠れる");
  // Tested after the session, so a failure shows only while there is a session it could concern.
  if (s.failed) return tr("眠れる（宣言できず）");
  std::string text = s.displayHeld ? tr("起きている・画面も") : tr("起きている");
  if (s.session->end) {
    // Fmt::remain rounds up to whole minutes: 2650 seconds left read as 45 minutes, and the last
    // second still reads as 1. The end beside it is a clock time without that rounding.
    const Duration left = s.session->remaining(s.now).value_or(0);
    // TRANSLATORS: %1$s the state ("起きている"), %2$s the time left ("45分", "1:05"),
    // %3$s the clock time it ends ("15:00").
    text = trf(tr("%1$s　残り%2$s（%3$sまで）"),
               {text, Fmt::remain(left), clockText(*s.session->end, zone)});
  }
  // TRANSLATORS: %2$s is what started the session: "電源", "全画面", "再生中", an
  // application's or a command's name.
  if (!s.automatic.empty()) text = trf(tr("%1$s（自動：%2$s）"), {text, s.automatic});
  return text;
}

// The order of the calls is the order of the rows. Optional rows are left out altogether, so the
// position of a row is not fixed and an entry has to be known by its action and tag.
std::vector<MenuEntry> buildMenu(const MenuState& s, const date::time_zone* zone) {
  if (!zone) zone = s.zone;
  const bool awake = s.session.has_value();
  std::vector<MenuEntry> menu;
  menu.reserve(14);  // the most rows it can have

  // The state row is disabled since it is there to be read, and it also carries the image for the
  // current look.
  MenuEntry state = plainRow(stateText(s, zone));
  state.lookImage = s.look;
  state.enabled = false;
  menu.push_back(std::move(state));
  if (!s.others.empty()) menu.push_back(othersRow(s.others));

  menu.push_back(separator());

  // Starting and stopping share one action; only the title and the symbol depend on whether a
  // session exists.
  MenuEntry toggle = row(awake ? tr("停止") : tr("開始"), awake ? "stop.circle" : "play.circle",
                         MenuAction::toggle);
  // The key is shown only if the shortcut is both switched on and usable, so the menu does not
  // promise one that another program holds.
  if (s.hotkey && s.hotkeyOk)
    toggle.key = KeyEquivalent{"w", /*control=*/true, /*option=*/true, /*command=*/true};
  menu.push_back(std::move(toggle));

  menu.push_back(parentRow(tr("時間"), "timer", lengthMenu(s, zone)));

  // A session without an end has nothing to extend, so the row appears only when an end is set.
  if (s.session && s.session->end)
    menu.push_back(parentRow(tr("延長"), "plus.circle", extensionMenu()));

  // TRANSLATORS: a check row: keep the screen on as well.
  MenuEntry display = row(tr("画面も"), "display", MenuAction::toggleDisplay, 0, s.display);
  display.checkable = true;
  menu.push_back(std::move(display));

  // The separator belongs to this block: added outside it, an empty list would leave two
  // separators in a row.
  if (!s.rivals.empty()) {
    menu.push_back(separator());
    const std::string names = joined(s.rivals, trc("名前の区切り", "・"));
    // TRANSLATORS: %1$s names other programs that keep the computer awake too.
    MenuEntry rivals = plainRow(trf(tr("二重：%1$s"), {names}));
    rivals.symbol = "exclamationmark.triangle";
    rivals.enabled = false;
    rivals.tooltip = tr("同じ役目のアプリも動いています");
    menu.push_back(std::move(rivals));
  }

  menu.push_back(separator());
  menu.push_back(parentRow(tr("設定"), "gearshape", settingsMenu(s)));
  menu.push_back(parentRow(tr("記録"), "chart.bar", statisticsMenu(s)));
  menu.push_back(separator());

  MenuEntry quit = row(tr("閉じる"), "xmark.circle", MenuAction::quit);
  quit.key = KeyEquivalent{"q", /*control=*/false, /*option=*/false, /*command=*/true};
  menu.push_back(std::move(quit));
  return menu;
}

// Gives the hour and minute that the instant shows in the zone and drops the seconds.
ClockTime clockTime(Instant t, const date::time_zone* zone) {
  using namespace std::chrono;
  const std::optional<date::local_seconds> local = localTime(t, userZone(zone));
  // An instant that localTime cannot convert gives a default ClockTime, which callers cannot tell
  // from a real one.
  if (!local) return {};
  // Subtracting the start of the local day leaves the time of day. floor rounds down before 1970
  // too: one hour before the epoch lies in day -1, and -3600 + 86400 = 82800 seconds is 23:00.
  const date::hh_mm_ss<seconds> time(*local - floor<days>(*local));
  return {static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count())};
}

// Chooses the time the picker shows when the user has not chosen one that still holds.
Instant pickerValue(Instant kept, const std::optional<Session>& session, Instant now,
                    const date::time_zone* zone) {
  // A running session with an end takes precedence, so the picker agrees with the end time in the
  // state row.
  if (session && session->end) return *session->end;
  // A kept time that has passed is replaced by a full hour: at 14:20, one hour on is 15:20, so
  // hour 15 with minute 0 is asked for. At 23:40 the hour comes out as 0, and When::next settles
  // the day.
  if (kept < now) return When::next(clockTime(now + 3600, zone).hour, 0, now, zone);
  return kept;
}

Instant pickerKeepingChoice(Instant kept, bool chosen, const std::optional<Session>& session,
                            Instant now, const date::time_zone* zone) {
  // The user's own choice wins even over the end of a session, but only while it lies ahead. A
  // choice equal to now or earlier falls through to pickerValue.
  if (chosen && kept > now) return kept;
  return pickerValue(kept, session, now, zone);
}

// Applies one pick from the hour or minute list and keeps the other half: with the picker at
// 15:07, hour 9 gives 9:07. A different action or a tag out of range returns the picker unchanged.
Instant pickerChosen(Instant picker, MenuAction action, std::int64_t tag, Instant now,
                     const date::time_zone* zone) {
  ClockTime t = clockTime(picker, zone);
  if (action == MenuAction::pickHour && tag >= 0 && tag <= 23)
    t.hour = static_cast<int>(tag);
  else if (action == MenuAction::pickMinute && tag >= 0 && tag <= 59)
    t.minute = static_cast<int>(tag);
  else
    return picker;
  // The day is worked out anew from now, as the old date may not suit the new time: 9:07 picked at
  // 14:00 has already passed today.
  return When::next(t.hour, t.minute, now, zone);
}

// Uses only the hour and minute of the picker and resolves them against the present moment, so a
// picker value that went by while the menu stayed open does not become the target as it stands.
Instant untilTarget(Instant picker, Instant now, const date::time_zone* zone) {
  const ClockTime t = clockTime(picker, zone);
  return When::next(t.hour, t.minute, now, zone);
}

}  // namespace kr
