// The status menu's tree of entries, built from captured states.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "app/menu.h"
#include "tests/support/tokyo_clock.h"

namespace kr {
namespace {

using test::at;
using test::tokyo;

// Checks the status menu as plain data: a captured MenuState goes into buildMenu with Tokyo time,
// and the entries that come back are compared by title, mark, action and tag. Small builders start
// from asleep() and change a few fields, while helpers such as entry, titles and checkedTags pull
// rows out or flatten them so that whole lists compare at once. Parameterized suites hold the
// tables of cases, and outline turns the nested schedule rows into text lines. The last part tests
// the picker functions behind the clock-time row directly, without a menu. Those tests and the
// state builders share 10:00 as the fixed present, so written times stay valid whenever the tests
// run.
const Instant kNow = at(10, 0);

// Gives a case its own name in the test listing instead of an index. GoogleTest requires such
// names to be unique within a suite and made of letters and digits, which limits what the name
// field of a case may hold.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// The base state for the other builders: no session, the display not wanted, and the picker an
// hour ahead of now. Fields left alone keep their MenuState defaults, and some expectations below
// rest on those defaults.
MenuState asleep() {
  MenuState s;
  s.now = kNow;
  s.picker = at(11, 0);
  s.display = false;
  return s;
}

// The session began ten minutes before now. No end means it is open-ended; plan is the chosen
// length in minutes, 0 for no limit and -1 where the end came from a clock time, so that no length
// row matches.
MenuState withSession(std::optional<Instant> end, std::int64_t plan) {
  MenuState s = asleep();
  s.session = Session{kNow - 600, end, plan};
  s.look = Look::system;
  return s;
}

// Separators become a dash in the list, so comparing titles also pins where the groups of the menu
// are divided.
std::vector<std::string> titles(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) out.push_back(e.separator ? "—" : e.title);
  return out;
}

// The pointer leads into the caller's vector and is good only while that vector lives unchanged.
// The first match wins, and separators are skipped whatever title they carry.
const MenuEntry* find(const std::vector<MenuEntry>& menu, const std::string& title) {
  for (const MenuEntry& e : menu)
    if (!e.separator && e.title == title) return &e;
  return nullptr;
}

// A copy, so that it may be taken from a menu built in the same expression.
MenuEntry entry(const std::vector<MenuEntry>& menu, const std::string& title) {
  const MenuEntry* e = find(menu, title);
  // A missing row is reported without ending the test, and a default entry stands in for it. The
  // checks that follow may then fail too, so the first message is the one to read.
  if (!e) {
    ADD_FAILURE() << "no row " << title;
    return {};
  }
  return *e;
}

// Tags of the rows whose mark is on.
std::vector<std::int64_t> checkedTags(const std::vector<MenuEntry>& rows) {
  // Tags come out in row order, so an expected list must use that order as well. An empty result
  // means no row is marked.
  std::vector<std::int64_t> tags;
  for (const MenuEntry& e : rows)
    if (e.on) tags.push_back(e.tag);
  return tags;
}

// The submenu holds seven fixed lengths, then a separator, then the clock-time row; only the
// lengths are copied out. At least seven rows must be there, because the end of the range is not
// checked.
std::vector<MenuEntry> lengthRows(const std::vector<MenuEntry>& menu) {
  std::vector<MenuEntry> rows = entry(menu, "時間").submenu;
  return {rows.begin(), rows.begin() + 7};
}

// Relies on the clock-time row being the last one, after the separator that closes the fixed
// lengths.
MenuEntry clockRow(const std::vector<MenuEntry>& menu) {
  return entry(menu, "時間").submenu.back();
}

// ---------------------------------------------------------------------------
// The main menu across the states that change its shape.

struct ShapeCase {
  const char* name;
  MenuState state;
  std::vector<std::string> titles;
  // Tells start from stop: the symbol is stop.circle as long as a session exists, even one whose
  // assertion failed.
  const char* toggleSymbol;
  // Minutes of the marked length rows; 0 is the row without a limit, so {0} and {} mean different
  // things.
  std::vector<std::int64_t> lengthChecked;
};

class MenuShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MenuShape, RowsInOrder) {
  const ShapeCase& c = GetParam();
  const std::vector<MenuEntry> menu = buildMenu(c.state, tokyo());
  EXPECT_EQ(titles(menu), c.titles);

  // The toggle row is third in every shape, after the state row and a separator. at() throws if
  // the menu is shorter, rather than reading past its end.
  const MenuEntry& toggle = menu.at(2);
  EXPECT_EQ(toggle.symbol, c.toggleSymbol);
  EXPECT_EQ(toggle.action, MenuAction::toggle);
  EXPECT_EQ(checkedTags(lengthRows(menu)), c.lengthChecked);

  // The state row only informs: it carries the look's image, and it is greyed and without an
  // action so that a click does nothing.
  const MenuEntry& state = menu.front();
  EXPECT_EQ(state.lookImage, c.state.look);
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(state.action, MenuAction::none);
}

MenuState withRivals() {
  MenuState s = asleep();
  s.rivals = {"Amphetamine", "Caffeine"};
  return s;
}

// The session stays while the look says asleep. The menu must therefore still offer stop and
// extend and keep the 60 minute mark, and only the state text tells of the failure.
MenuState failedSession() {
  MenuState s = withSession(kNow + 3000, 60);
  s.failed = true;
  s.look = Look::asleep;
  return s;
}

// Takes the state by value and hands back a changed copy, so it can wrap any other builder. The
// flag and the look are set together, and the look replaces the one withSession chose.
MenuState heldDisplay(MenuState s) {
  s.displayHeld = true;
  s.look = Look::display;
  return s;
}

// The wish for the display without a session. Its expected titles equal those of the plain
// sleeping state, which shows that the preference alone does not reach the state row.
MenuState displayPreferenceOnly() {
  MenuState s = asleep();
  s.display = true;
  return s;
}

// An end 3000 seconds after 10:00 gives 50 minutes left and 10:50; an end at 11:30 leaves 90
// minutes, written 1:30. The extend row appears only in the cases with an end, and rivals add one
// row and one separator ahead of the settings.
INSTANTIATE_TEST_SUITE_P(
    States, MenuShape,
    ::testing::Values(
        ShapeCase{"NoSession",
                  asleep(),
                  {"眠れる", "—", "開始", "時間", "画面も", "—", "設定", "記録", "—", "閉じる"},
                  "play.circle",
                  {}},
        ShapeCase{"DisplayPreferenceWithoutSession",
                  displayPreferenceOnly(),
                  {"眠れる", "—", "開始", "時間", "画面も", "—", "設定", "記録", "—", "閉じる"},
                  "play.circle",
                  {}},
        ShapeCase{"SixtyMinutes",
                  heldDisplay(withSession(kNow + 3000, 60)),
                  {"起きている・画面も　残り50分（10:50まで）", "—", "停止", "時間", "延長",
                   "画面も", "—", "設定", "記録", "—", "閉じる"},
                  "stop.circle",
                  {60}},
        ShapeCase{"WithoutEnd",
                  withSession(std::nullopt, 0),
                  {"起きている", "—", "停止", "時間", "画面も", "—", "設定", "記録", "—", "閉じる"},
                  "stop.circle",
                  {0}},
        ShapeCase{"WithoutEndDisplayHeld",
                  heldDisplay(withSession(std::nullopt, 0)),
                  {"起きている・画面も", "—", "停止", "時間", "画面も", "—", "設定", "記録", "—",
                   "閉じる"},
                  "stop.circle",
                  {0}},
        ShapeCase{"UntilClockTime",
                  withSession(at(11, 30), -1),
                  {"起きている　残り1:30（11:30まで）", "—", "停止", "時間", "延長", "画面も", "—",
                   "設定", "記録", "—", "閉じる"},
                  "stop.circle",
                  {}},
        ShapeCase{"AssertionFailed",
                  failedSession(),
                  {"眠れる（宣言できず）", "—", "停止", "時間", "延長", "画面も", "—", "設定",
                   "記録", "—", "閉じる"},
                  "stop.circle",
                  {60}},
        ShapeCase{"TwoRivals",
                  withRivals(),
                  {"眠れる", "—", "開始", "時間", "画面も", "—", "二重：Amphetamine・Caffeine", "—",
                   "設定", "記録", "—", "閉じる"},
                  "play.circle",
                  {}}),
    caseName<ShapeCase>);

// The two flags are set against each other in both directions, so a row that read the held
// assertion instead of the preference would fail either way.
TEST(Menu, DisplayRowFollowsThePreferenceNotTheHeldAssertion) {
  MenuState s = withSession(std::nullopt, 0);
  s.display = true;
  s.displayHeld = false;
  const MenuEntry on = entry(buildMenu(s, tokyo()), "画面も");
  EXPECT_TRUE(on.checkable);
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.action, MenuAction::toggleDisplay);
  EXPECT_EQ(on.symbol, "display");

  s.display = false;
  s.displayHeld = true;
  EXPECT_FALSE(entry(buildMenu(s, tokyo()), "画面も").on);
}

// Rivals share one row, their names joined after the prefix. It is a warning, so it is greyed and
// has no action, and the tooltip gives the reason.
TEST(Menu, RivalRowIsDisabledWithItsTooltip) {
  MenuState s = asleep();
  s.rivals = {"Caffeine"};
  const MenuEntry rival = entry(buildMenu(s, tokyo()), "二重：Caffeine");
  EXPECT_FALSE(rival.enabled);
  EXPECT_EQ(rival.action, MenuAction::none);
  EXPECT_EQ(rival.symbol, "exclamationmark.triangle");
  EXPECT_EQ(rival.tooltip, "同じ役目のアプリも動いています");
}

TEST(Menu, StateTextOfASessionWithEndAndHeldDisplay) {
  // 85 minutes left, ending at 14:05.
  MenuState s = heldDisplay(withSession(at(14, 5), -1));
  // Now is moved after the session is built, so only the end and the present decide the text:
  // 12:40 to 14:05 is 85 minutes, shown as 1:25.
  s.now = at(12, 40);
  EXPECT_EQ(stateText(s, tokyo()), "起きている・画面も　残り1:25（14:05まで）");
}

// The end lies 60 seconds back, at 9:59. The time left stops at zero instead of turning negative,
// while the end is still shown as it was.
TEST(Menu, StateTextOfAnEndAlreadyPassedShowsNothingLeft) {
  MenuState s = withSession(kNow - 60, 15);
  EXPECT_EQ(stateText(s, tokyo()), "起きている　残り0分（9:59まで）");
}

// ---------------------------------------------------------------------------
// Key equivalents and the shortcut row.

struct HotkeyCase {
  bool hotkey;
  // Matters only when the hotkey is wanted: both cases with the preference off expect the same
  // plain title.
  bool ok;
  bool toggleHasKey;
  const char* shortcutTitle;
};

class Hotkey : public ::testing::TestWithParam<HotkeyCase> {};

TEST_P(Hotkey, ToggleKeyAndShortcutRow) {
  const HotkeyCase& c = GetParam();
  MenuState s = asleep();
  s.hotkey = c.hotkey;
  s.hotkeyOk = c.ok;
  const std::vector<MenuEntry> menu = buildMenu(s, tokyo());

  // Refers into the menu above, which therefore has to stay alive in a named variable.
  const std::optional<KeyEquivalent>& key = menu.at(2).key;
  ASSERT_EQ(key.has_value(), c.toggleHasKey);
  if (key) {
    // All three modifier flags are set, matching the ⌃⌥⌘ in the shortcut row's title; the quit key
    // sets only the last, for command.
    EXPECT_EQ(*key, (KeyEquivalent{"w", true, true, true}));
  }

  const std::vector<MenuEntry> settings = entry(menu, "設定").submenu;
  const MenuEntry& shortcut = settings.back();
  EXPECT_EQ(shortcut.title, c.shortcutTitle);
  // The mark follows the preference even when the shortcut cannot be used, so the user sees the
  // wish as set and reads the reason in the title.
  EXPECT_EQ(shortcut.on, c.hotkey);
  EXPECT_EQ(shortcut.action, MenuAction::toggleSetting);
  EXPECT_EQ(shortcut.tag, 3);
}

// All four combinations: the toggle shows its key only when the shortcut is both wanted and
// usable, and the note about a clash appears only when it is wanted but not usable.
INSTANTIATE_TEST_SUITE_P(
    Preferences, Hotkey,
    ::testing::Values(HotkeyCase{true, true, true, "ショートカット ⌃⌥⌘W"},
                      HotkeyCase{true, false, false, "ショートカット ⌃⌥⌘W（ほかと重なり使えない）"},
                      HotkeyCase{false, true, false, "ショートカット ⌃⌥⌘W"},
                      HotkeyCase{false, false, false, "ショートカット ⌃⌥⌘W"}));

TEST(Menu, QuitRowIsLastWithCommandQ) {
  const std::vector<MenuEntry> menu = buildMenu(asleep(), tokyo());
  const MenuEntry& quit = menu.back();
  EXPECT_EQ(quit.title, "閉じる");
  EXPECT_EQ(quit.symbol, "xmark.circle");
  EXPECT_EQ(quit.action, MenuAction::quit);
  ASSERT_TRUE(quit.key.has_value());
  EXPECT_EQ(*quit.key, (KeyEquivalent{"q", false, false, true}));
}

// ---------------------------------------------------------------------------
// Submenus.

TEST(Menu, LengthRowsCarryTheirMinutes) {
  const std::vector<MenuEntry> rows = lengthRows(buildMenu(asleep(), tokyo()));
  const std::vector<std::string> expected = {"無期限", "15分",  "30分", "1時間",
                                             "2時間",  "4時間", "8時間"};
  const std::vector<std::int64_t> tags = {0, 15, 30, 60, 120, 240, 480};
  // Stops the test on a mismatch, which also keeps the index into tags below within its seven
  // values.
  ASSERT_EQ(titles(rows), expected);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].tag, tags[i]) << rows[i].title;
    EXPECT_EQ(rows[i].action, MenuAction::pickMinutes) << rows[i].title;
    EXPECT_TRUE(rows[i].checkable) << rows[i].title;
  }
  // Nine rows in all: seven lengths, the separator at index 7 and the clock-time row at index 8.
  const std::vector<MenuEntry> all = entry(buildMenu(asleep(), tokyo()), "時間").submenu;
  ASSERT_EQ(all.size(), 9u);
  EXPECT_TRUE(all[7].separator);
}

// A plan of 45 minutes has no row of its own. It must not be rounded to a neighbour such as 30 or
// 60, so nothing is marked.
TEST(Menu, LengthOfAnUnofferedPlanChecksNone) {
  EXPECT_TRUE(checkedTags(lengthRows(buildMenu(withSession(kNow + 600, 45), tokyo()))).empty());
}

TEST(Menu, ExtensionRowsOnlyWhileTheSessionHasAnEnd) {
  const std::vector<MenuEntry> menu = buildMenu(withSession(kNow + 600, 15), tokyo());
  const MenuEntry extend = entry(menu, "延長");
  EXPECT_EQ(extend.symbol, "plus.circle");
  ASSERT_EQ(titles(extend.submenu), (std::vector<std::string>{"15分", "1時間"}));
  // Extending is a one-time act and not a choice that stays, so the 15 minute row is unmarked
  // although the session's plan is also 15.
  for (const MenuEntry& e : extend.submenu) {
    EXPECT_EQ(e.action, MenuAction::extend);
    EXPECT_FALSE(e.on);
  }
  EXPECT_EQ(extend.submenu[0].tag, 15);
  EXPECT_EQ(extend.submenu[1].tag, 60);
}

TEST(Menu, SettingsRowsReadTheirPreferences) {
  MenuState s = asleep();
  // Neighbouring preferences get different values, on, off, on, so that a row reading its
  // neighbour's field would be noticed.
  s.loginEnabled = true;
  s.startAtLaunch = false;
  s.startOnRuro = true;
  const std::vector<MenuEntry> rows = entry(buildMenu(s, tokyo()), "設定").submenu;
  ASSERT_EQ(titles(rows), (std::vector<std::string>{"ログイン時に起動", "起動時に開始",
                                                    "復帰時に開始", "自動で開始", "電池で停止",
                                                    "開始の長さ", "ショートカット ⌃⌥⌘W"}));
  struct Expect {
    MenuAction action;
    std::int64_t tag;
    bool on;
  };
  // Rows that share toggleSetting are told apart by tags 1, 2 and 3, while rows that only open a
  // submenu have no action. The shortcut row is expected on although the test never sets it, so
  // this also pins the default of that preference.
  const Expect expected[] = {
      {MenuAction::toggleLogin, 0, true},   {MenuAction::toggleSetting, 1, false},
      {MenuAction::toggleSetting, 2, true}, {MenuAction::none, 0, false},
      {MenuAction::none, 0, false},         {MenuAction::none, 0, false},
      {MenuAction::toggleSetting, 3, true}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, expected[i].action) << rows[i].title;
    EXPECT_EQ(rows[i].tag, expected[i].tag) << rows[i].title;
    EXPECT_EQ(rows[i].on, expected[i].on) << rows[i].title;
  }
  EXPECT_EQ(entry(buildMenu(s, tokyo()), "設定").symbol, "gearshape");
}

// Each case carries two unrelated choices, a battery limit in percent and a starting length in
// minutes, to cover both lists with one table.
struct StoredCase {
  std::int64_t batteryLimit;
  std::vector<std::int64_t> batteryChecked;
  std::int64_t defaultMinutes;
  std::vector<std::int64_t> defaultChecked;
};

class StoredChoice : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredChoice, ChecksOnlyAnOfferedValue) {
  const StoredCase& c = GetParam();
  MenuState s = asleep();
  s.batteryLimit = c.batteryLimit;
  s.defaultMinutes = c.defaultMinutes;
  const std::vector<MenuEntry> settings = entry(buildMenu(s, tokyo()), "設定").submenu;
  const std::vector<MenuEntry> battery = entry(settings, "電池で停止").submenu;
  const std::vector<MenuEntry> length = entry(settings, "開始の長さ").submenu;
  EXPECT_EQ(checkedTags(battery), c.batteryChecked);
  EXPECT_EQ(checkedTags(length), c.defaultChecked);

  // The lists are the same whatever is stored: an unoffered value adds no row and only leaves the
  // marks empty.
  EXPECT_EQ(titles(battery), (std::vector<std::string>{"なし", "10%", "20%", "30%"}));
  EXPECT_EQ(titles(length),
            (std::vector<std::string>{"無期限", "1時間", "2時間", "4時間", "8時間"}));
  for (const MenuEntry& e : battery) EXPECT_EQ(e.action, MenuAction::pickBattery);
  for (const MenuEntry& e : length) EXPECT_EQ(e.action, MenuAction::pickDefault);
}

// The last two cases store values without a row. 15 minutes is offered in the main length list but
// not among the starting lengths, so it marks nothing here.
INSTANTIATE_TEST_SUITE_P(Values, StoredChoice,
                         ::testing::Values(StoredCase{10, {10}, 0, {0}},
                                           StoredCase{0, {0}, 480, {480}},
                                           StoredCase{30, {30}, 120, {120}},
                                           StoredCase{15, {}, 90, {}}, StoredCase{-1, {}, 15, {}}));

// Total and longest are in seconds; the texts round down to whole hours or minutes.
struct StatsCase {
  double total;
  std::int64_t count;
  double longest;
  std::vector<std::string> rows;
};

class Statistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(Statistics, ThreeDisabledRows) {
  const StatsCase& c = GetParam();
  MenuState s = asleep();
  s.statTotal = c.total;
  s.statCount = c.count;
  s.statLongest = c.longest;
  const MenuEntry parent = entry(buildMenu(s, tokyo()), "記録");
  EXPECT_EQ(parent.symbol, "chart.bar");
  EXPECT_EQ(titles(parent.submenu), c.rows);
  for (const MenuEntry& e : parent.submenu) {
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.action, MenuAction::none);
  }
}

// 359999 seconds is one short of 100 hours and shows 99, and 3599 is one short of an hour and
// shows 59 minutes. Rounding up would change both texts.
INSTANTIATE_TEST_SUITE_P(
    Figures, Statistics,
    ::testing::Values(StatsCase{0, 0, 0, {"通算　0分", "回数　0回", "最長　0分"}},
                      // Hours below a thousand, so that no locale groups them; the count is
                      // plain decimal everywhere.
                      StatsCase{
                          359999, 12345, 3599, {"通算　99時間", "回数　12345回", "最長　59分"}}));

// ---------------------------------------------------------------------------
// The clock-time row.

struct ClockRowCase {
  const char* name;
  Instant picker;
  const char* label;
  // A list rather than one value, so that no mark at all can be expected too.
  std::vector<std::int64_t> hourChecked;
  std::vector<std::int64_t> minuteChecked;
};

class ClockRow : public ::testing::TestWithParam<ClockRowCase> {};

TEST_P(ClockRow, ShowsThePicker) {
  const ClockRowCase& c = GetParam();
  MenuState s = asleep();
  s.picker = c.picker;
  const MenuEntry row = clockRow(buildMenu(s, tokyo()));
  EXPECT_EQ(row.title, c.label);
  EXPECT_TRUE(row.enabled);
  // Stops here on a wrong layout, since the lines below index the four rows directly.
  ASSERT_EQ(titles(row.submenu), (std::vector<std::string>{"この時刻まで", "—", "時", "分"}));

  const MenuEntry& start = row.submenu[0];
  EXPECT_EQ(start.action, MenuAction::pickUntil);
  EXPECT_EQ(start.symbol, "play.fill");

  const std::vector<MenuEntry>& hours = row.submenu[2].submenu;
  const std::vector<MenuEntry>& minutes = row.submenu[3].submenu;
  ASSERT_EQ(hours.size(), 24u);
  ASSERT_EQ(minutes.size(), 12u);
  for (size_t i = 0; i < hours.size(); ++i) {
    // The tag is the hour itself, 0 to 23, and is what the choice hands back.
    EXPECT_EQ(hours[i].tag, static_cast<std::int64_t>(i));
    EXPECT_EQ(hours[i].action, MenuAction::pickHour);
    EXPECT_TRUE(hours[i].radio);
  }
  for (size_t i = 0; i < minutes.size(); ++i) {
    // Minutes go in steps of five, so the tag is five times the index: row 1 is 5 and row 11 is
    // 55.
    EXPECT_EQ(minutes[i].tag, static_cast<std::int64_t>(i * 5));
    EXPECT_EQ(minutes[i].action, MenuAction::pickMinute);
    EXPECT_TRUE(minutes[i].radio);
  }
  // Hours are written without a leading zero, minutes with one.
  EXPECT_EQ(hours[9].title, "9時");
  EXPECT_EQ(minutes[1].title, "05分");
  EXPECT_EQ(checkedTags(hours), c.hourChecked);
  EXPECT_EQ(checkedTags(minutes), c.minuteChecked);
}

// At 14:07 the title shows the exact time, but no minute row stands for 7, so the minute list has
// no mark. Midnight is the next day's 0:00 and marks hour 0.
INSTANTIATE_TEST_SUITE_P(
    Pickers, ClockRow,
    ::testing::Values(ClockRowCase{"FullHour", at(11, 0), "時刻　11:00", {11}, {0}},
                      ClockRowCase{"Midnight", at(0, 0, 1), "時刻　0:00", {0}, {0}},
                      ClockRowCase{"OnTheStep", at(21, 55), "時刻　21:55", {21}, {55}},
                      ClockRowCase{"OffTheStep", at(14, 7), "時刻　14:07", {14}, {}}),
    caseName<ClockRowCase>);

// ---------------------------------------------------------------------------
// The "予定" row of "自動で開始" and its submenu, written out row by row: the
// mark, the title, "｜無効" for a greyed row, the action and tag it hands
// back; an hour or minute list as its action and the tags marked.

std::string actionName(MenuAction a) {
  switch (a) {
    case MenuAction::toggleAutoStart: return "auto";
    case MenuAction::toggleScheduleDay: return "day";
    case MenuAction::pickScheduleStartHour: return "startHour";
    case MenuAction::pickScheduleStartMinute: return "startMinute";
    case MenuAction::pickScheduleEndHour: return "endHour";
    case MenuAction::pickScheduleEndMinute: return "endMinute";
    case MenuAction::none: return "";
    // An action the outline has no word for still shows up in the text, so a wrong one makes the
    // comparison fail instead of vanishing.
    default: return "other";
  }
}

// Writes a row and then its submenu, two spaces deeper for each level. A day row comes out as "☑月
// day:0"; a separator is a bare dash.
void outline(const MenuEntry& e, const std::string& indent, std::vector<std::string>& out) {
  if (e.separator) {
    out.push_back(indent + "—");
    return;
  }
  // A list of radio rows: one line.
  if (!e.submenu.empty() && e.submenu.front().radio) {
    // The whole list is named after the action of its first row, and the marked tags follow, as in
    // "時 startHour 24 rows, on: 9". This keeps 24 hours on one readable line.
    std::string line = indent + e.title + " " + actionName(e.submenu.front().action) + " " +
                       std::to_string(e.submenu.size()) + " rows, on:";
    for (const std::int64_t tag : checkedTags(e.submenu)) line += " " + std::to_string(tag);
    out.push_back(line);
    return;
  }
  // The box appears only on checkable rows, so a plain row and an unmarked one read differently.
  std::string line = indent + (e.checkable ? (e.on ? "☑" : "☐") : "") + e.title;
  if (!e.enabled) line += "｜無効";
  if (e.action != MenuAction::none)
    line += " " + actionName(e.action) + ":" + std::to_string(e.tag);
  out.push_back(line);
  for (const MenuEntry& sub : e.submenu) outline(sub, indent + "  ", out);
}

// Goes down two levels by copies, so the result does not depend on the menu built inside the
// expression.
MenuEntry autoStartRow(const MenuState& s) {
  return entry(entry(buildMenu(s, tokyo()), "設定").submenu, "自動で開始");
}

struct ScheduleRowCase {
  const char* name;
  const char* schedule;
  bool on;
  std::vector<std::string> rows;
};

class ScheduleRow : public ::testing::TestWithParam<ScheduleRowCase> {};

TEST_P(ScheduleRow, ByteForByte) {
  const ScheduleRowCase& c = GetParam();
  MenuState s = asleep();
  s.schedule = c.schedule;
  s.whileSchedule = c.on;
  const std::vector<MenuEntry> rows = autoStartRow(s).submenu;
  // The schedule row is at index 4; a shorter submenu ends the test before that index is read.
  ASSERT_GE(rows.size(), 5u);
  std::vector<std::string> out;
  outline(rows[4], "", out);
  EXPECT_EQ(out, c.rows);
}

// The six lines of the start and end pickers. An empty minute text stands for a time off the
// five-minute step, and a negative end hour for 24:00, which has no row among hours 0 to 23; in
// both cases nothing follows "on:".
const std::vector<std::string> kPickers(const char* start, const char* end, int startHour,
                                        const char* startMinute, int endHour,
                                        const char* endMinute) {
  // The space before the number is added only when there is one, because an empty list of marks
  // leaves no trailing space in the outline.
  const auto tail = [](const char* m) { return std::string(*m ? " " : "") + m; };
  return {std::string("  開始 ") + start,
          "    時 startHour 24 rows, on: " + std::to_string(startHour),
          "    分 startMinute 12 rows, on:" + tail(startMinute),
          std::string("  終了 ") + end,
          "    時 endHour 24 rows, on:" + (endHour < 0 ? "" : " " + std::to_string(endHour)),
          "    分 endMinute 12 rows, on:" + tail(endMinute)};
}

// The expected lines for a schedule of a single window: title, switch, separator, seven days,
// pickers. The days must hold seven values, Monday first, since the day rows use 0 for Monday up
// to 6 for Sunday.
std::vector<std::string> oneWindow(const char* title, bool on, std::vector<bool> days,
                                   std::vector<std::string> pickers) {
  std::vector<std::string> rows = {title, std::string("  ") + (on ? "☑" : "☐") + "予定の間 auto:4",
                                   "  —"};
  const char* names[] = {"月", "火", "水", "木", "金", "土", "日"};
  for (int d = 0; d < 7; ++d)
    rows.push_back(std::string("  ") + (days[static_cast<std::size_t>(d)] ? "☑" : "☐") + names[d] +
                   " day:" + std::to_string(d));
  rows.insert(rows.end(), pickers.begin(), pickers.end());
  return rows;
}

// Fri-mon runs over the weekend, so Friday to Sunday and Monday are marked. With several windows
// the title cuts the second one short, and the pickers give way to the greyed text as stored. A
// text that cannot be read leaves the title bare and names the word at fault, even though its
// first window is well formed.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ScheduleRow,
    ::testing::Values(
        ScheduleRowCase{"TheDefault", "mon-fri 09:00-18:00", false,
                        oneWindow("予定（月〜金 9:00–18:00）", false,
                                  {true, true, true, true, true, false, false},
                                  kPickers("9:00", "18:00", 9, "0", 18, "0"))},
        ScheduleRowCase{
            "EveryDayToMidnight", "daily 7:35-24:00", true,
            oneWindow("予定（毎日 7:35–24:00）", true, {true, true, true, true, true, true, true},
                      kPickers("7:35", "24:00", 7, "35", -1, "0"))},
        ScheduleRowCase{"OverTheWeekend", "fri-mon 22:07-06:00", false,
                        oneWindow("予定（金〜月 22:07–6:00）", false,
                                  {true, false, false, false, true, true, true},
                                  kPickers("22:07", "6:00", 22, "", 6, "0"))},
        ScheduleRowCase{"SeveralWindows",
                        "mon-fri 9:00-12:00; sat 10:00-11:00",
                        true,
                        {"予定（月〜金 9:00–12:00、土 10:00–…）", "  ☑予定の間 auto:4", "  —",
                         "  mon-fri 9:00-12:00; sat 10:00-11:00｜無効"}},
        ScheduleRowCase{"ABadText",
                        "mon-fri 9:00-18:00; someday 1:00-2:00",
                        true,
                        {"予定", "  ☑予定の間 auto:4", "  —", "  予定が読めない：someday｜無効"}}),
    caseName<ScheduleRowCase>);

TEST(Menu, MeasuredRowsShowTheirNumbersAndLogindsAbsence) {
  MenuState s = asleep();
  s.whileRemote = true;
  s.whileNetwork = true;
  s.networkRate = 2048;
  s.busyPercent = 85;
  // Without remote login detection the row is greyed and says so, but it keeps its mark, because
  // the preference itself is still on.
  s.remoteAvailable = false;
  std::vector<std::string> out;
  const std::vector<MenuEntry> rows = autoStartRow(s).submenu;
  // Covers rows 3 to 8, separators included, and skips the schedule row at 4, which has its own
  // suite. The size check lets a short menu fail in the comparison below instead of reading past
  // the end.
  for (std::size_t i = 3; i < 9 && i < rows.size(); ++i)
    if (i != 4) outline(rows[i], "", out);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "—", "☑遠隔ログインの間（このシステムでは使えない）｜無効 auto:5",
                     "☑通信中（2048 KB/s 以上） auto:6", "☐負荷が高い間（85% 以上） auto:7", "—"}));
}

// ---------------------------------------------------------------------------
// The picker's value between openings.

struct PickerCase {
  const char* name;
  // The picker's value from the last opening, which may have passed by now.
  Instant kept;
  std::optional<Session> session;
  Instant now;
  Instant expected;
};

class Picker : public ::testing::TestWithParam<PickerCase> {};

TEST_P(Picker, ResetRule) {
  const PickerCase& c = GetParam();
  EXPECT_EQ(pickerValue(c.kept, c.session, c.now, tokyo()), c.expected);
}

// A session's end comes first, even over a kept 23:00. Otherwise a kept time is used unless it
// lies before now, and a passed one moves to the next full hour: 14:25 gives 15:00, exactly 10:00
// gives 11:00, and 23:30 gives midnight tomorrow.
INSTANTIATE_TEST_SUITE_P(
    Openings, Picker,
    ::testing::Values(
        PickerCase{"PassedResetsToNextFullHour", at(9, 0), std::nullopt, at(10, 0), at(11, 0)},
        PickerCase{"AheadIsKept", at(23, 0), std::nullopt, at(10, 0), at(23, 0)},
        PickerCase{"NowItselfIsKept", at(10, 0), std::nullopt, at(10, 0), at(10, 0)},
        PickerCase{"MidHour", at(9, 0), std::nullopt, at(14, 25), at(15, 0)},
        PickerCase{"LateEveningGoesToTomorrow", at(9, 0), std::nullopt, at(23, 30), at(0, 0, 1)},
        PickerCase{"SessionEndWins", at(23, 0), Session{at(9, 0), at(11, 20), 140}, at(10, 0),
                   at(11, 20)},
        PickerCase{"SessionWithoutEndIgnored", at(9, 0), Session{at(9, 0), std::nullopt, 0},
                   at(10, 0), at(11, 0)}),
    caseName<PickerCase>);

// The flag says whether the user set the time. Set and still ahead, 16:00 stays although the
// running session ends at 11:20; in the other cases the rules of pickerValue decide.
TEST(PickerChoice, AChoiceAheadOutlivesTheSessionEnd) {
  const Session running{at(9, 0), at(11, 20), 140};
  EXPECT_EQ(pickerKeepingChoice(at(16, 0), true, running, at(10, 0), tokyo()), at(16, 0));
  // Not chosen: the session's end shows, as at every opening.
  EXPECT_EQ(pickerKeepingChoice(at(16, 0), false, running, at(10, 0), tokyo()), at(11, 20));
  // Chosen but passed: the reset rule takes over.
  EXPECT_EQ(pickerKeepingChoice(at(9, 0), true, std::nullopt, at(10, 0), tokyo()), at(11, 0));
}

struct ChoiceCase {
  const char* name;
  Instant picker;
  MenuAction action;
  // The hour or the minute of the chosen row, depending on the action.
  std::int64_t tag;
  Instant expected;
};

class PickerRows : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PickerRows, SetTheNextOccurrence) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(pickerChosen(c.picker, c.action, c.tag, kNow, tokyo()), c.expected);
}

// A choice changes one part, keeps the other and then takes the next such time after 10:00: hour 9
// on 11:30 gives 9:30, already past, so tomorrow. Minute 0 on 10:30 gives 10:00, which is now and
// not ahead, so also tomorrow. A tag out of range or another action returns the picker unchanged.
INSTANTIATE_TEST_SUITE_P(
    Choices, PickerRows,
    ::testing::Values(
        ChoiceCase{"LaterHourToday", at(11, 0), MenuAction::pickHour, 15, at(15, 0)},
        ChoiceCase{"EarlierHourTomorrow", at(11, 30), MenuAction::pickHour, 9, at(9, 30, 1)},
        ChoiceCase{"MinuteKeepsHour", at(11, 0), MenuAction::pickMinute, 45, at(11, 45)},
        ChoiceCase{"MinuteOfThisHourPassed", at(10, 30, 1), MenuAction::pickMinute, 0,
                   at(10, 0, 1)},
        ChoiceCase{"HourOutOfRange", at(11, 0), MenuAction::pickHour, 24, at(11, 0)},
        ChoiceCase{"MinuteOutOfRange", at(11, 0), MenuAction::pickMinute, -5, at(11, 0)},
        ChoiceCase{"OtherAction", at(11, 0), MenuAction::pickMinutes, 30, at(11, 0)}),
    caseName<ChoiceCase>);

// The picker's date and seconds are dropped, and the next moment strictly after now with that hour
// and minute is taken, so the target is at most a day away.
TEST(PickerStart, OnlyHourAndMinuteCount) {
  // At 10:00 a picker at 9:30 runs until 9:30 tomorrow.
  EXPECT_EQ(untilTarget(at(9, 30), kNow, tokyo()), at(9, 30, 1));
  // A date days ahead does not count, nor do seconds.
  EXPECT_EQ(untilTarget(at(12, 15, 3) + 42, kNow, tokyo()), at(12, 15));
  // The very minute of now is tomorrow's.
  EXPECT_EQ(untilTarget(at(10, 0), kNow, tokyo()), at(10, 0, 1));
}

TEST(PickerStart, ClockTimeIsLocal) {
  EXPECT_EQ(clockTime(at(21, 55), tokyo()), (ClockTime{21, 55}));
  // 59 seconds past 0:04 is still 0:04: seconds are cut off, not rounded.
  EXPECT_EQ(clockTime(at(0, 4, 1) + 59, tokyo()), (ClockTime{0, 4}));
  // 9:00 in Tokyo is midnight in UTC, nine hours behind, which shows that the zone passed in
  // decides and not that of the machine.
  EXPECT_EQ(clockTime(at(9, 0), date::locate_zone("UTC")), (ClockTime{0, 0}));
}

}  // namespace
}  // namespace kr
