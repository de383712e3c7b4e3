#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/enums.h"
#include "engine/session.h"
#include "engine/time.h"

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
  pickHour,    // the clock-time row's hour list: tag = hour
  pickMinute,  // the clock-time row's minute list: tag = minute
};

struct KeyEquivalent {
  std::string key;  // "w", "q"
  bool control = false;
  bool option = false;
  bool command = false;
};

// One entry of the status menu, independent of how a desktop shows it.
struct MenuEntry {
  bool separator = false;
  std::string title;
  std::string symbol;             // a symbol name such as "stop.circle"; empty for none
  std::optional<Look> lookImage;  // the application's own glyph instead of a symbol
  MenuAction action = MenuAction::none;
  std::int64_t tag = 0;
  bool on = false;     // check mark
  bool radio = false;  // one of a list where exactly one is on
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
  bool failed = false;         // a session runs without its system assertion
  bool displayHeld = false;    // the display assertion is really held
  Look look = Look::asleep;
  bool display = true;         // the preferences
  bool startAtLaunch = true;
  bool startOnRuro = true;
  bool hotkey = true;
  std::int64_t batteryLimit = 10;
  std::int64_t defaultMinutes = 0;
  bool hotkeyOk = true;
  bool loginEnabled = false;
  std::vector<std::string> rivals;  // Others::running()
  double statTotal = 0;
  std::int64_t statCount = 0;
  double statLongest = 0;
  Instant picker = 0;  // the clock-time picker's value after its reset rule
};

// The one-line state text (tooltip and first row).
std::string stateText(const MenuState& s);

// The complete menu for a state.
std::vector<MenuEntry> buildMenu(const MenuState& s);

// The picker's value when a menu is built: a running session's end; else, when
// the kept value lies before now, the next full hour; else the kept value.
Instant pickerValue(Instant kept, const std::optional<Session>& session, Instant now);

}  // namespace kr
