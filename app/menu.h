#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/applications.h"
#include "app/others.h"
#include "base/time.h"
#include "engine/enums.h"
#include "engine/session.h"

namespace date {
class time_zone;
}

namespace kr {

// What choosing a row does; the App maps each to one engine call.
enum class MenuAction {
  none,
  toggle,
  pickMinutes,
  extend,
  toggleDisplay,
  pickBattery,
  pickDefault,
  pickUntil,
  toggleSetting,
  toggleLogin,
  quit,
  pickHour,                 // the clock-time row's hour list: tag = hour
  pickMinute,               // the clock-time row's minute list: tag = minute
  toggleAutoStart,          // a setting of "自動で開始": tag = AutoStart
  toggleApplication,        // an application row of "自動で開始": tag = its index in the rows
  toggleScheduleDay,        // a day of "予定": tag = 0 for Monday … 6 for Sunday
  pickScheduleStartHour,    // the hour list of the schedule's start: tag = hour
  pickScheduleStartMinute,  // and its minute list: tag = minute
  pickScheduleEndHour,      // the same for the schedule's end
  pickScheduleEndMinute,
};

// The preferences that the settings rows switch on and off. A row stores its
// setting as its tag, the number that the desktop's menu hands back.
enum class Setting : std::int64_t { startAtLaunch = 1, startOnRuro = 2, hotkey = 3 };

constexpr std::int64_t tagOf(Setting setting) { return static_cast<std::int64_t>(setting); }

// The sources that the "自動で開始" submenu switches on and off, by tag.
enum class AutoStart : std::int64_t {
  power = 1,
  fullscreen = 2,
  media = 3,
  schedule = 4,
  remote = 5,
  network = 6,
  busy = 7,
};

constexpr std::int64_t tagOf(AutoStart source) { return static_cast<std::int64_t>(source); }
std::optional<AutoStart> autoStartOfTag(std::int64_t tag);
// The setting a row's tag names; none for any other number.
std::optional<Setting> settingOfTag(std::int64_t tag);

struct KeyEquivalent {
  std::string key;  // "w", "q"
  bool control = false;
  bool option = false;
  bool command = false;

  bool operator==(const KeyEquivalent&) const = default;
};

// One entry of the status menu, independent of how a desktop shows it.
struct MenuEntry {
  bool separator = false;
  std::string title;
  std::string symbol;             // a symbol name such as "stop.circle"; empty for none
  std::optional<Look> lookImage;  // the application's own glyph instead of a symbol
  MenuAction action = MenuAction::none;
  std::int64_t tag = 0;
  bool on = false;         // check mark
  bool checkable = false;  // shows its check state, on or off (radio rows too)
  bool radio = false;      // one of a list where at most one is on
  bool enabled = true;
  std::optional<KeyEquivalent> key;
  std::string tooltip;
  std::vector<MenuEntry> submenu;

  bool operator==(const MenuEntry&) const = default;
};

// Everything the menu shows, captured when it is built.
struct MenuState {
  Instant now = 0;
  std::optional<Session> session;
  bool failed = false;       // a session runs without its system assertion
  bool displayHeld = false;  // the display assertion is really held
  std::string automatic;     // what keeps an automatic session; empty for the user's
  Look look = Look::asleep;
  bool display = true;  // the preferences
  bool startAtLaunch = true;
  bool startOnRuro = true;
  bool hotkey = true;
  std::int64_t batteryLimit = 10;
  std::int64_t defaultMinutes = 0;
  bool hotkeyOk = true;
  bool loginEnabled = false;
  std::vector<std::string> rivals;  // Others::running()
  // What other programs hold, read when the menu opened (byProgram).
  std::vector<OtherProgram> others;
  double statTotal = 0;
  std::int64_t statCount = 0;
  double statLongest = 0;
  Instant picker = 0;  // the clock-time picker's value after its reset rule
  // The settings that start sessions by themselves.
  bool whilePower = false;
  bool whileFullscreen = false;
  bool whileMedia = false;
  bool whileSchedule = false;
  bool whileRemote = false;
  bool whileNetwork = false;
  bool whileBusy = false;
  // Whether the desktop lets the active window be seen (not on Wayland).
  bool fullscreenAvailable = true;
  // Whether logind runs, which tells of remote logins.
  bool remoteAvailable = true;
  std::string schedule = "mon-fri 09:00-18:00";  // as written
  std::int64_t networkRate = 100;                // KiB/s
  std::int64_t busyPercent = 50;
  std::vector<std::string> listedApps;  // whileApps
  // The application rows, as applicationRows() orders them.
  std::vector<KnownApplication> applications;
  // Where its clock times are read; the user's current zone when null.
  const date::time_zone* zone = nullptr;
};

// Clock times (the state text's end, the clock-time row) are shown in `zone`,
// else in the state's, else in the user's current zone.

// The one-line state text (tooltip and first row).
std::string stateText(const MenuState& s, const date::time_zone* zone = nullptr);

// The statistics rows' titles: total time, number of sessions, longest session.
std::array<std::string, 3> statisticsTitles(const MenuState& s);

// The application rows of "自動で開始": the listed applications that `known`
// has, in listed order, then the others by name; kMaxApplicationRows at most.
inline constexpr std::size_t kMaxApplicationRows = 15;
std::vector<KnownApplication> applicationRows(const std::vector<std::string>& listed,
                                              std::vector<KnownApplication> known);

// The complete menu for a state.
std::vector<MenuEntry> buildMenu(const MenuState& s, const date::time_zone* zone = nullptr);

// The picker's value when a menu is built: a running session's end; else, when
// the kept value lies before now, the next full hour; else the kept value.
Instant pickerValue(Instant kept, const std::optional<Session>& session, Instant now,
                    const date::time_zone* zone = nullptr);

// A tray menu closes at every chosen row, so setting the hour, then the minute,
// then starting takes three openings. A time the user chose in the picker rows
// (`chosen`, until pickUntil uses it) therefore survives the openings while it
// lies ahead; otherwise pickerValue's rule applies.
Instant pickerKeepingChoice(Instant kept, bool chosen, const std::optional<Session>& session,
                            Instant now, const date::time_zone* zone = nullptr);

// The picker after choosing a row of its hour list (pickHour, tag = hour) or its
// minute list (pickMinute, tag = minute): the next time, after now, that the clock
// shows the new hour and minute. Other actions and tags out of range leave it.
Instant pickerChosen(Instant picker, MenuAction action, std::int64_t tag, Instant now,
                     const date::time_zone* zone = nullptr);

// The end of a session started from the picker (pickUntil): only its hour and
// minute count; the next time the clock shows them, strictly after now.
Instant untilTarget(Instant picker, Instant now, const date::time_zone* zone = nullptr);

// The local hour and minute of an instant.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  bool operator==(const ClockTime&) const = default;
};
ClockTime clockTime(Instant t, const date::time_zone* zone = nullptr);

}  // namespace kr
