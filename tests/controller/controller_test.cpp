// The tray controller in this process, on a fixed clock in Tokyo: the
// launch, the picker, the settings rows, the notifications after each kind
// of end, and what happens after quit. Its output is recorded through the
// handlers a desktop would give it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "app/controller.h"
#include "app/fmt.h"
#include "engine/file_prefs.h"
#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"
#include "tests/support/tokyo_clock.h"
#include "tests/support/unreadable_zone.h"

namespace kr::test {
namespace {

// Most times below count from this moment. Offsets added to it are seconds, so kNow + 3600 is
// 11:00.
const Instant kNow = at(10, 0);

// The first field says whether the machine runs on battery, the second is the charge in percent.
Power mains() { return Power{false, 100}; }
Power battery(std::int64_t percent) { return Power{true, percent}; }

// Makes each case's name part of the test's name. gtest allows letters, digits and underscores
// there and wants no name twice within one instantiation; through SetUp the name also becomes part
// of the settings file's name.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// What the controller asked of the desktop.
struct Desktop {
  // The order in which the launch's outputs came.
  std::vector<std::string> steps;
  // Look and text of every drawing, oldest first. Tests note the size before a step and compare it
  // afterwards, and take the last entry for what the item shows now.
  std::vector<std::pair<Look, std::string>> redraws;
  int menuRefreshes = 0;
  std::vector<Notice> posted;
  // The controller's callback for the permission answer, kept until a test calls it. That lets a
  // test look at the time before the answer, or give the answer once more after quit.
  std::function<void()> permissionAnswer;
  int permissionAsks = 0;
  std::vector<bool> hotKeySets;
  bool hotKeyOk = true;
  // Whether the desktop has answered the request for the hot key. While this is false, hotKeyOk
  // says nothing final; a test that settles it later has to call hotKeyChanged as well.
  bool hotKeySettled = true;
  bool hotKeyViaPortal = false;
  // Filled in by the controller through the pointer in its handlers. Calling it is the key press.
  // It carries no time, so the controller takes the moment from the clock below.
  std::function<void()> hotKeyAction;
  Power power = mains();
  // Counts the readings the controller asks for itself, apart from those handed to it by
  // finishLaunching, tick and didRuro.
  int powerReads = 0;
  std::vector<std::string> rivals;
  bool login = false;
  bool loginFails = false;
  int beeps = 0;
  int quits = 0;
  int changes = 0;
  Instant clock = kNow;
  // The desktop entries, with whether a process of each runs.
  std::vector<KnownApplication> installed;
  // Copied into the handlers when make() runs, unlike the values the lambdas read at each call, so
  // a test has to set it before the launch.
  bool fullscreenAvailable = true;
  // Each moment the controller asked to be woken at.
  std::vector<std::optional<Instant>> wakes;

  // Everything the desktop saw, to tell whether anything happened.
  std::string trace() const {
    // Counts are enough, because the lists in it only grow. Power readings, requested wakes and
    // the launch's steps are not part of it, so two equal traces say nothing about those.
    std::ostringstream out;
    out << redraws.size() << '/' << menuRefreshes << '/' << posted.size() << '/' << permissionAsks
        << '/' << hotKeySets.size() << '/' << login << '/' << beeps << '/' << quits << '/'
        << changes;
    return out.str();
  }
};

// A TrayController on a real settings file, with doubles for the assertions and the desktop. SetUp
// opens the store but builds no controller, so a test can write preferences and set up the desktop
// before make() or launch() does. The handlers point into desktop_, and members are destroyed from
// the last to the first, so the controller, declared last, goes before what its handlers refer to.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // A domain of its own for each test and case.
    std::string domain = std::string("controller.") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash before its case, as in
    // FollowsTheRules/ASleepKeepsTheSession, and a slash would split the file name into a folder
    // and a file.
    for (char& ch : domain)
      if (ch == '/') ch = '_';
    file_ = storeDir() / (domain + ".conf");
    // A file left by an earlier run would otherwise bring its settings into this one. It has to go
    // before the store opens it.
    std::filesystem::remove(file_);
    store_ = std::make_unique<FilePrefs>(openStore(domain));
  }

  // Builds the controller and does no more; the launch is a separate step. The handlers hold
  // desktop_ by reference, so a test can change an answer, such as the power or the rivals, at any
  // moment and the next call sees it.
  void make(const date::time_zone* zone = tokyo()) {
    Desktop& d = desktop_;
    TrayController::Handlers h{
        .redraw =
            [&d](Look look, const std::string& text) {
              d.steps.push_back("redraw");
              d.redraws.emplace_back(look, text);
            },
        .refreshMenu = [&d] { ++d.menuRefreshes; },
        .notify =
            [&d](std::string_view title, std::string_view body) {
              d.posted.push_back({std::string(title), std::string(body)});
            },
        .askPermission =
            [&d](std::function<void()> answered) {
              d.steps.push_back("permission");
              ++d.permissionAsks;
              d.permissionAnswer = std::move(answered);
            },
        .setHotKey =
            [&d](bool on) {
              d.steps.push_back("hot key");
              d.hotKeySets.push_back(on);
            },
        .hotKeyOk = [&d] { return d.hotKeyOk; },
        .hotKeySettled = [&d] { return d.hotKeySettled; },
        .hotKeyViaPortal = [&d] { return d.hotKeyViaPortal; },
        .hotKeyAction = &d.hotKeyAction,
        .readPower =
            [&d] {
              ++d.powerReads;
              return d.power;
            },
        .rivals =
            [&d] {
              d.steps.push_back("rivals");
              return d.rivals;
            },
        .loginEnabled = [&d] { return d.login; },
        .setLogin =
            [&d](bool enable) {
              if (d.loginFails) return false;
              d.login = enable;
              return true;
            },
        .beep = [&d] { ++d.beeps; },
        .quit = [&d] { ++d.quits; },
        .changed = [&d] { ++d.changes; },
        .now = [&d] { return d.clock; },
        // As the desktop's provider answers: the listed entries that exist,
        // in listed order, then every other one that runs.
        .applications =
            [&d](const std::vector<std::string>& listed) {
              // A listed id that is not installed gives no entry, and an installed application
              // that does not run appears when it is listed. One that both runs and is listed
              // comes once, from the first loop, since the second skips listed ids.
              std::vector<KnownApplication> apps;
              for (const std::string& id : listed)
                for (const KnownApplication& app : d.installed)
                  if (app.id == id) apps.push_back(app);
              for (const KnownApplication& app : d.installed)
                if (app.running && std::find(listed.begin(), listed.end(), app.id) == listed.end())
                  apps.push_back(app);
              return apps;
            },
        .fullscreenAvailable = d.fullscreenAvailable,
        .wakeAt = [&d](std::optional<Instant> at) { d.wakes.push_back(at); },
    };
    c_ = std::make_unique<TrayController>(*store_, assertions_, std::move(h), zone);
  }

  // The whole launch, with the permission answered.
  void launch(Instant now = kNow) {
    // The usual order: build, launch, last steps, then the answer to the permission request, after
    // which the launch's notices can be posted. Tests that look between two of these, or need
    // another zone, call the parts themselves.
    make();
    c_->launch(now);
    c_->finishLaunching(now, desktop_.power);
    // The callback is empty when the controller did not ask, and calling an empty std::function
    // throws.
    if (desktop_.permissionAnswer) desktop_.permissionAnswer();
  }

  // The file as it is on disk and not as the store sees it, so a test can tell whether a change
  // was really written.
  std::string stored() const {
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<FilePrefs> store_;
  std::filesystem::path file_;
  AssertionDouble assertions_;
  Desktop desktop_;
  std::unique_ptr<TrayController> c_;
};

// ---------------------------------------------------------------------------
// The launch.

TEST_F(Controller, LaunchRunsItsStepsInOrder) {
  // The fixture's launch() would run both halves at once. Here the controller's two calls are made
  // one at a time, to look at the state between them.
  make();
  c_->launch(kNow);
  // 2.-4.: the hot key is registered and its action set; nothing is drawn
  // and no session starts before the last steps.
  EXPECT_EQ(desktop_.hotKeySets, std::vector<bool>{true});
  EXPECT_TRUE(desktop_.hotKeyAction);
  EXPECT_TRUE(desktop_.redraws.empty());
  EXPECT_FALSE(c_->core().session());
  EXPECT_EQ(desktop_.permissionAsks, 0);

  // 7.-8.: the start at launch, then one drawing of its state; 9.-10.:
  // permission is asked, and nothing is posted before the answer.
  c_->finishLaunching(kNow, mains());
  ASSERT_TRUE(c_->core().session());
  // plan is 0 for this start; a row of 60 minutes gives 60, and a start until a clock time gives
  // -1, as later tests show.
  EXPECT_EQ(c_->core().session()->plan, 0);
  ASSERT_EQ(desktop_.redraws.size(), 1u);
  EXPECT_EQ(desktop_.redraws[0], std::make_pair(Look::display, std::string("起きている・画面も")));
  EXPECT_EQ(desktop_.menuRefreshes, 1);
  EXPECT_EQ(desktop_.permissionAsks, 1);
  EXPECT_TRUE(desktop_.posted.empty());
  // The icon shows before the rivals are looked for.
  EXPECT_EQ(desktop_.steps,
            (std::vector<std::string>{"hot key", "redraw", "rivals", "permission"}));

  // The launch's last steps run once.
  c_->finishLaunching(kNow + 1, mains());
  // The second call neither asks again nor starts again: one request for permission and one
  // counted session remain from the first.
  EXPECT_EQ(desktop_.permissionAsks, 1);
  EXPECT_EQ(c_->core().stats().count(), 1);
}

struct LaunchCase {
  const char* name;
  std::vector<std::string> rivals;
  // The stored preference, while hotKeyOk is the desktop's answer. A refusal is told when the
  // preference is on and passed over when it is off, as the last case shows.
  bool hotkeyPreference;
  bool hotKeyOk;
  std::vector<Notice> posted;
};

class LaunchNotices : public Controller, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchNotices, FollowThePermissionAnswerRivalFirst) {
  const LaunchCase& c = GetParam();
  // The preference, the rivals and the hot key's answer are all in place before launch(), which
  // builds the controller and uses them in one go.
  store_->setBool("hotkey", c.hotkeyPreference);
  desktop_.rivals = c.rivals;
  desktop_.hotKeyOk = c.hotKeyOk;
  launch();
  EXPECT_EQ(desktop_.permissionAsks, 1) << "permission is asked on every launch";
  EXPECT_EQ(desktop_.posted, c.posted);
  // The menu shows the rivals read at launch.
  EXPECT_EQ(c_->menuState(kNow, false).rivals, c.rivals);
}

// The notice for a refusal without a portal: another application holds the keys. When
// hotKeyViaPortal is true, the refusal gets the text of kNoGlobalShortcuts instead.
const Notice kTaken{"⌃⌥⌘W は使えません", "ほかのアプリが使っています"};

// With both things to tell, the rivals come first and the hot key second. Two rivals share one
// notice, joined by a middle dot. No rivals and a hot key that works, or is not wanted, give no
// notice at all.
INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchNotices,
    ::testing::Values(
        LaunchCase{"Nothing", {}, true, true, {}},
        LaunchCase{"TwoRivals",
                   {"Amphetamine", "Caffeine"},
                   true,
                   true,
                   {{"二重", "Amphetamine・Caffeine"}}},
        LaunchCase{"HotKeyTaken", {}, true, false, {kTaken}},
        LaunchCase{
            "RivalAndHotKeyTaken", {"Caffeine"}, true, false, {{"二重", "Caffeine"}, kTaken}},
        LaunchCase{"HotKeyOffIsNotReported", {}, false, false, {}}),
    caseName<LaunchCase>);

const Notice kNoGlobalShortcuts{"⌃⌥⌘W は使えません",
                                "このデスクトップは全体のショートカットを受け付けません。"
                                "キーボードの設定で kavunaruro --toggle を割り当ててください"};

TEST_F(Controller, APortalThatRefusesIsToldAsNoGlobalShortcuts) {
  // The refusal is the same as in the HotKeyTaken case; this flag alone changes the text that is
  // posted.
  desktop_.hotKeyViaPortal = true;
  desktop_.hotKeyOk = false;
  launch();
  EXPECT_EQ(desktop_.posted, std::vector<Notice>{kNoGlobalShortcuts});
}

TEST_F(Controller, AHotKeyAnswerThatComesLateIsToldOnceAfterTheRivals) {
  desktop_.hotKeyViaPortal = true;
  // While this is false the launch posts what it knows, the rivals, and leaves the hot key out,
  // although hotKeyOk is false too. Taking that for a refusal would tell of a failure before the
  // portal has answered.
  desktop_.hotKeySettled = false;
  desktop_.hotKeyOk = false;
  desktop_.rivals = {"Caffeine"};
  launch();
  EXPECT_EQ(desktop_.posted, (std::vector<Notice>{{"二重", "Caffeine"}}));
  const std::size_t redraws = desktop_.redraws.size();

  // The desktop's state changes first and the controller is told second, since it asks the
  // handlers again during the call and has to find the settled answer there.
  desktop_.hotKeySettled = true;
  c_->hotKeyChanged(kNow + 1);
  EXPECT_EQ(desktop_.posted, (std::vector<Notice>{{"二重", "Caffeine"}, kNoGlobalShortcuts}));
  EXPECT_EQ(desktop_.redraws.size(), redraws + 1) << "the shortcut row shows the answer";

  c_->hotKeyChanged(kNow + 2);
  EXPECT_EQ(desktop_.posted.size(), 2u) << "told once";
}

TEST_F(Controller, AHotKeyAnswerThatBindsTellsNothing) {
  desktop_.hotKeyViaPortal = true;
  desktop_.hotKeySettled = false;
  desktop_.hotKeyOk = false;
  launch();
  // Until here hotKeyOk was false merely because the request was open. Settled and granted
  // together leave nothing to tell, neither now nor from the launch.
  desktop_.hotKeySettled = true;
  desktop_.hotKeyOk = true;
  c_->hotKeyChanged(kNow + 1);
  EXPECT_TRUE(desktop_.posted.empty());
}

struct StartCase {
  const char* name;
  bool startAtLaunch;
  std::int64_t limit;
  Power power;
  bool starts;
};

class StartAtLaunch : public Controller, public ::testing::WithParamInterface<StartCase> {};

// The battery limit counts at launch too: 15% against a limit of 20 keeps the session from
// starting although startAtLaunch is on, and 50% lets it start. The item is drawn either way, so
// it is there before any session.
TEST_P(StartAtLaunch, FollowsThePreferenceAndTheBattery) {
  const StartCase& c = GetParam();
  store_->setBool("startAtLaunch", c.startAtLaunch);
  store_->setInteger("batteryLimit", c.limit);
  desktop_.power = c.power;
  launch();
  EXPECT_EQ(c_->core().session().has_value(), c.starts);
  ASSERT_FALSE(desktop_.redraws.empty()) << "the launch draws the item whether or not it starts";
  EXPECT_EQ(desktop_.redraws.back().first, c.starts ? Look::display : Look::asleep);
}

INSTANTIATE_TEST_SUITE_P(Launches, StartAtLaunch,
                         ::testing::Values(StartCase{"On", true, 10, mains(), true},
                                           StartCase{"Off", false, 10, mains(), false},
                                           StartCase{"LowBattery", true, 20, battery(15), false},
                                           StartCase{"BatteryAboveLimit", true, 20, battery(50),
                                                     true}),
                         caseName<StartCase>);

TEST_F(Controller, AChoiceMadeBeforeTheLaunchFinishedIsKept) {
  // The start at launch runs from the loop; a row chosen before that runs
  // it first and is not undone by it.
  make();
  c_->launch(kNow);
  c_->choose(MenuAction::pickMinutes, 60, kNow);
  // The row was chosen before finishLaunching brought a power reading, so the controller had to
  // read the power itself, once, for the start at launch that it ran first.
  EXPECT_EQ(desktop_.powerReads, 1);
  // The last steps still ask for permission but find the start already done: plan stays 60 and the
  // count stays 1. The chosen hour took over the session from the start at launch and did not
  // begin a second one.
  c_->finishLaunching(kNow + 1, mains());
  const auto session = c_->core().session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->plan, 60);
  EXPECT_EQ(c_->core().stats().count(), 1);
  EXPECT_EQ(desktop_.permissionAsks, 1);
}

// ---------------------------------------------------------------------------
// Notifications.

struct NoticeCase {
  // Shown in the battery text and ignored for an end by time, as the last row shows: its 30
  // appears nowhere.
  std::int64_t limit;
  Reason reason;
  const char* body;
};

TEST(EndNotice, NamesTheReason) {
  const NoticeCase cases[] = {
      {20, Reason::battery, "電池 20%"},
      {30, Reason::battery, "電池 30%"},
      {0, Reason::battery, "電池 0%"},
      {30, Reason::timeUp, "時間切れ"},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(endNotice(c.reason, c.limit), (Notice{"眠れる", c.body}));
  }
}

struct EndCase {
  const char* name;
  // What happens after the launch, given as code so that a row can use the controller's calls as
  // well as the desktop's handlers. Each row has to end with no session running, since the test
  // checks that for all of them.
  std::function<void(TrayController&, Desktop&)> run;
  std::vector<Notice> posted;
};

class Ends : public Controller, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ends, PostOneNoticeWhenTheSessionEndsByItself) {
  // Off, so that the sessions are just those the row begins and no start at launch is taken over
  // by them.
  store_->setBool("startAtLaunch", false);
  launch();
  ASSERT_TRUE(desktop_.posted.empty());
  GetParam().run(*c_, desktop_);
  EXPECT_EQ(desktop_.posted, GetParam().posted);
  EXPECT_FALSE(c_->core().session());
  // held lists the assertions that are still taken. It has to be empty, or the machine would stay
  // awake after a session the user sees as ended.
  EXPECT_TRUE(assertions_.held.empty());
  ASSERT_FALSE(desktop_.redraws.empty());
  EXPECT_EQ(desktop_.redraws.back(), std::make_pair(Look::asleep, std::string("眠れる")));
}

const Notice kTimeUp{"眠れる", "時間切れ"};

INSTANTIATE_TEST_SUITE_P(Endings, Ends,
                         ::testing::Values(EndCase{"TimeUpAtACheck",
                                                   [](TrayController& c, Desktop&) {
                                                     // The session ends at 10:15. The check at 10:10
                                                     // finds time left, the one at 10:16 ends the session
                                                     // and posts, and the one at 10:17 must not post
                                                     // again.
                                                     c.start(15, kNow);
                                                     c.tick(kNow + 600, mains());
                                                     c.tick(kNow + 16 * 60, mains());
                                                     c.tick(kNow + 17 * 60, mains());
                                                   },
                                                   {kTimeUp}},
                                           EndCase{"TimeUpDuringASleep",
                                                   [](TrayController& c, Desktop&) {
                                                     // The end at 10:15 falls into a sleep from 10:01 to
                                                     // 11:00, when no check runs. The wake finds it
                                                     // passed and posts; the check ten seconds later adds
                                                     // nothing.
                                                     c.start(15, kNow);
                                                     c.willSleep(kNow + 60);
                                                     c.didRuro(kNow + 3600, mains());
                                                     c.tick(kNow + 3610, mains());
                                                   },
                                                   {kTimeUp}},
                                           EndCase{"UntilAClockTime",
                                                   [](TrayController& c, Desktop&) {
                                                     // The check comes five seconds after the end, as a
                                                     // periodic one may. A clock time that runs out is
                                                     // told in the same words as a length that does.
                                                     c.startUntil(at(10, 30), kNow);
                                                     c.tick(at(10, 30) + 5, mains());
                                                   },
                                                   {kTimeUp}},
                                           EndCase{"LowBatteryShowsTheLimit",
                                                   [](TrayController& c, Desktop&) {
                                                     // The limit is set before the session starts. The
                                                     // first reading below it, 28%, ends the session, and
                                                     // the notice names the limit, 30%, and not the
                                                     // reading. 27% ten seconds later posts nothing more.
                                                     c.pickBattery(30, kNow);
                                                     c.start(std::nullopt, kNow);
                                                     c.tick(kNow + 10, battery(28));
                                                     c.tick(kNow + 20, battery(27));
                                                   },
                                                   {{"眠れる", "電池 30%"}}},
                                           EndCase{"StoppedByTheUser",
                                                   [](TrayController& c, Desktop&) {
                                                     // An end the user asked for is no news, so this row
                                                     // and the ones after it, the menu's toggle, the hot
                                                     // key and quit, expect no notice.
                                                     c.start(15, kNow);
                                                     c.stop(kNow + 60);
                                                   },
                                                   {}},
                                           EndCase{"ToggledOffFromTheMenu",
                                                   [](TrayController& c, Desktop&) {
                                                     c.choose(MenuAction::pickMinutes, 15, kNow);
                                                     c.choose(MenuAction::toggle, 0, kNow + 60);
                                                   },
                                                   {}},
                                           EndCase{"ToggledOffByTheHotKey",
                                                   [](TrayController& c, Desktop& d) {
                                                     // The press below takes its time from the desktop's
                                                     // clock, which still stands at kNow, the moment of
                                                     // this start.
                                                     c.start(std::nullopt, kNow);
                                                     d.hotKeyAction();
                                                   },
                                                   {}},
                                           EndCase{"Quit",
                                                   [](TrayController& c, Desktop&) {
                                                     c.start(15, kNow);
                                                     c.quit(kNow + 60);
                                                   },
                                                   {}}),
                         caseName<EndCase>);

// Every launch of a rival is told, even when the same name was told ten seconds before, and ids of
// different form can lead to one name. An application that is no rival and an empty id are passed
// over.
TEST_F(Controller, LaterLaunchesOfRivalsAreEachReported) {
  launch();
  c_->appLaunched({"com.apple.finder"}, kNow);
  c_->appLaunched({""}, kNow);
  EXPECT_TRUE(desktop_.posted.empty());
  c_->appLaunched({"com.lightheadsw.Caffeine"}, kNow);
  c_->appLaunched({"caffeine-ng"}, kNow + 10);
  EXPECT_EQ(desktop_.posted, (std::vector<Notice>{{"二重", "Caffeine"}, {"二重", "Caffeine"}}));
}

// ---------------------------------------------------------------------------
// Drawing: once per operation, whatever the engine announced in it.

TEST_F(Controller, EachOperationRedrawsOnceAtMost) {
  // The session begun by the launch is what the first row switches off. Each row works on the
  // state left by the rows before it, so their order and their rising times are part of the test.
  launch();
  struct Step {
    const char* name;
    std::function<void()> run;
    size_t redraws;
    size_t menus;
  };
  const Step steps[] = {
      {"toggle off", [&] { c_->toggle(kNow + 10); }, 1, 1},
      {"a row that starts", [&] { c_->choose(MenuAction::pickMinutes, 60, kNow + 20); }, 1, 1},
      {"display off", [&] { c_->choose(MenuAction::toggleDisplay, 0, kNow + 30); }, 1, 1},
      // Same minute, same remaining time: nothing shown moved.
      {"a check that changes nothing", [&] { c_->tick(kNow + 40, mains()); }, 0, 0},
      {"a sleep", [&] { c_->willSleep(kNow + 50); }, 0, 0},
      {"a wake", [&] { c_->didRuro(kNow + 60, mains()); }, 1, 1},
      {"a setting", [&] { c_->toggleSetting(Setting::startOnRuro, kNow + 70); }, 1, 1},
      {"a launch elsewhere", [&] { c_->appLaunched({"org.example.Other"}, kNow + 80); }, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Counts are compared over one step, so what the earlier rows drew does not matter.
    const size_t redraws = desktop_.redraws.size();
    const int menus = desktop_.menuRefreshes;
    const int changes = desktop_.changes;
    step.run();
    EXPECT_EQ(desktop_.redraws.size() - redraws, step.redraws);
    EXPECT_EQ(static_cast<size_t>(desktop_.menuRefreshes - menus), step.menus);
    // The changed handler runs once for each drawing and not otherwise, so a listener misses no
    // new state and is not called for nothing.
    EXPECT_EQ(static_cast<size_t>(desktop_.changes - changes), step.redraws);
  }
  // The third row switched the display off and no later one switched it back, so the session that
  // still runs shows the look without the display.
  EXPECT_EQ(desktop_.redraws.back().first, Look::system);
}

// A check in which only time passed draws when a text may have moved: the
// remaining time, or anything counted in whole minutes.
// A check in which only time passed draws only when a text that time moves
// did move; each row says whether the check drew and what the item says.
struct TimedCheck {
  Instant at;
  bool drawn;
  const char* text;
};

// Makes each check one tick on mains and compares the counts before and after it. The text is
// compared in every row, drawn or not: without a drawing it is that of the last one, which must
// still be right.
void expectChecks(TrayController& c, Desktop& desktop, const std::vector<TimedCheck>& checks) {
  for (const TimedCheck& check : checks) {
    SCOPED_TRACE(check.at - kNow);
    const size_t redraws = desktop.redraws.size();
    const int menus = desktop.menuRefreshes;
    const int changes = desktop.changes;
    c.tick(check.at, mains());
    EXPECT_EQ(desktop.redraws.size() - redraws, check.drawn ? 1u : 0u);
    EXPECT_EQ(desktop.menuRefreshes - menus, check.drawn ? 1 : 0);
    EXPECT_EQ(desktop.changes - changes, check.drawn ? 1 : 0);
    ASSERT_FALSE(desktop.redraws.empty());
    EXPECT_EQ(desktop.redraws.back().second, check.text);
  }
}

TEST_F(Controller, APeriodicCheckDrawsWhenTheRemainingTimeOrTheStatisticsMove) {
  store_->setBool("startAtLaunch", false);
  launch();
  c_->start(60, kNow + 15);  // ends at 11:00:15
  // The remaining time is rounded up to whole minutes. At +65 s there are 3550 s left, shown as
  // 1:00; at +75 s there are 3540 s, exactly 59 minutes. The end at 11:00:15 is shown as 11:00
  // throughout.
  expectChecks(*c_, desktop_,
               {
                   {kNow + 25, false, "起きている・画面も　残り1:00（11:00まで）"},
                   // A new minute, but the texts still show the same: 50 s counted.
                   {kNow + 65, false, "起きている・画面も　残り1:00（11:00まで）"},
                   {kNow + 75, true, "起きている・画面も　残り59分（11:00まで）"},
                   {kNow + 85, false, "起きている・画面も　残り59分（11:00まで）"},
               });
  // Without an end the state text stays; the total time counted moves.
  c_->start(std::nullopt, kNow + 90);
  // Now the total decides, counted from +15. At +130 it is 115 s, still one minute; at +140 it is
  // 125 s, two; at +200 it is 185 s, three. The item's text stays the same, yet a drawing is due
  // because the statistics show the total.
  expectChecks(*c_, desktop_,
               {
                   {kNow + 130, false, "起きている・画面も"},
                   {kNow + 140, true, "起きている・画面も"},  // 通算　2分
                   {kNow + 190, false, "起きている・画面も"},
                   {kNow + 200, true, "起きている・画面も"},  // 通算　3分
               });
  // Nothing is lost or counted twice at the second start at +90: the total runs from +15 to the
  // last check at +200, 185 s.
  EXPECT_EQ(c_->core().stats().total(), 200 - 15);
}

TEST_F(Controller, WithoutASessionAPeriodicCheckDrawsOnlyWhenThePickerMovesOn) {
  store_->setBool("startAtLaunch", false);
  launch();
  // The first check moves the picker from the launch to 11:00; it shows
  // that until the time has passed.
  std::vector<TimedCheck> checks = {{kNow + 10, true, "眠れる"}};
  // Checks every ten seconds up to 11:00:00 exactly. The picker stands at 11:00 and has not passed
  // at that very moment, so none of them draws. The one at 11:00:10 moves it to 12:00 and draws.
  for (Instant t = kNow + 20; t <= kNow + 3600; t += 10) checks.push_back({t, false, "眠れる"});
  checks.push_back({kNow + 3610, true, "眠れる"});
  checks.push_back({kNow + 3620, false, "眠れる"});
  expectChecks(*c_, desktop_, checks);
  EXPECT_EQ(c_->menuState(kNow + 3620, false).picker, at(12, 0));
}

TEST_F(Controller, ACheckDrawsWhenAnotherProcessChangedTheSettings) {
  store_->setBool("startAtLaunch", false);
  launch();
  c_->tick(kNow + 10, mains());  // moves the picker
  // The count is noted after the picker's own move, which would otherwise be taken for the drawing
  // under test. The check at +20 then shows that a file nobody touched draws nothing.
  const int menus = desktop_.menuRefreshes;
  c_->tick(kNow + 20, mains());
  EXPECT_EQ(desktop_.menuRefreshes, menus);
  // Another copy of the store stands for another process writing the file.
  FilePrefs other = openStore(file_.stem().string());
  // The stem of the file's name is the domain without .conf, so this store writes the controller's
  // own file. The controller is not told; its next check has to find the change.
  other.setBool("startOnRuro", false);
  c_->tick(kNow + 30, mains());
  EXPECT_EQ(desktop_.menuRefreshes, menus + 1);
  EXPECT_FALSE(c_->menuState(kNow + 30, false).startOnRuro);
  // Our own writes are no change by others.
  c_->choose(MenuAction::toggleSetting, tagOf(Setting::startOnRuro), kNow + 35);
  // The chosen row has drawn the menu already. The check after it must not take the controller's
  // own write for one by another process and draw a second time.
  const int afterOwn = desktop_.menuRefreshes;
  c_->tick(kNow + 40, mains());
  EXPECT_EQ(desktop_.menuRefreshes, afterOwn);
}

TEST_F(Controller, TheSnapshotFollowsTheSession) {
  store_->setBool("startAtLaunch", false);
  launch();
  // A Snapshot holds the look, whether a request failed, the state text, the end, whether the
  // display is held, and what keeps an automatic session. An end of 0 stands for none, both
  // without a session and after a start without an end.
  EXPECT_EQ(c_->snapshot(kNow),
            (TrayController::Snapshot{Look::asleep, false, "眠れる", 0, false, ""}));
  // Sixty minutes from 10:00, looked at ten minutes later: 50 minutes left, the end at 11:00.
  c_->start(60, kNow);
  EXPECT_EQ(
      c_->snapshot(kNow + 600),
      (TrayController::Snapshot{Look::display, false, "起きている・画面も　残り50分（11:00まで）",
                                kNow + 3600, true, ""}));
  // Switching the display off in the middle of a session changes the look to system and clears
  // displayHeld, while the session itself runs on.
  c_->setDisplay(false, kNow + 600);
  const TrayController::Snapshot s = c_->snapshot(kNow + 600);
  EXPECT_EQ(s.look, Look::system);
  EXPECT_FALSE(s.displayHeld);
  // From here on every request is refused. The start is accepted as a call, but the snapshot shows
  // asleep, sets failed and names the refusal in its text, so the user is not told that the
  // machine is kept awake.
  assertions_.refuseAll = true;
  c_->stop(kNow + 700);
  c_->start(std::nullopt, kNow + 700);
  EXPECT_EQ(c_->snapshot(kNow + 700),
            (TrayController::Snapshot{Look::asleep, true, "眠れる（宣言できず）", 0, false, ""}));
}

TEST_F(Controller, ARequestOnItsWayShowsAsRefusedOnlyOnceItsWaitIsOver) {
  const std::string refusal = "眠れる（宣言できず）";
  // The system assertion gets no answer for now, neither a grant nor a refusal. The core counts as
  // awake meanwhile, and the controller asks for one wake at the moment its patience ends,
  // kAnswerWait after the start.
  assertions_.unansweredTypes.insert(std::string(kSystemAssertion));
  launch();
  ASSERT_TRUE(c_->core().awake());
  ASSERT_FALSE(desktop_.redraws.empty());
  EXPECT_NE(desktop_.redraws.back().second, refusal);
  EXPECT_FALSE(c_->snapshot(kNow).failed);
  EXPECT_EQ(desktop_.wakes, (std::vector<std::optional<Instant>>{kNow + kAnswerWait}));

  // Anything shown before the moment shows no refusal yet.
  c_->showState(kNow + kAnswerWait - 0.001);
  // One millisecond before the wait ends, the request still counts as on its way. Showing the
  // state again must not ask for the same wake twice, so the list keeps its one entry.
  EXPECT_NE(desktop_.redraws.back().second, refusal);
  EXPECT_EQ(desktop_.wakes.size(), 1u);

  c_->showState(kNow + kAnswerWait);
  EXPECT_EQ(desktop_.redraws.back(), std::make_pair(Look::asleep, refusal));
  EXPECT_TRUE(c_->snapshot(kNow + kAnswerWait).failed);
  EXPECT_EQ(desktop_.wakes.back(), std::nullopt) << "nothing more to wait for";

  // The grant comes at last.
  assertions_.unansweredTypes.clear();
  // A grant that comes after the refusal was shown takes it back: the display's look returns and
  // failed is cleared. The list of wakes stays at two entries, the request and its withdrawal.
  c_->assertionsChanged(kNow + 2);
  EXPECT_EQ(desktop_.redraws.back().first, Look::display);
  EXPECT_FALSE(c_->snapshot(kNow + 2).failed);
  EXPECT_EQ(desktop_.wakes.size(), 2u) << "nothing more to wait for";
}

// ---------------------------------------------------------------------------
// The clock-time picker.

struct PickerCase {
  const char* name;
  std::function<void(TrayController&)> run;  // from 10:00, no session
  Instant opened;                            // when the menu opens afterwards
  Instant shown;                             // the picker it shows
};

class Picker : public Controller, public ::testing::WithParamInterface<PickerCase> {};

// menuState with true stands for opening the menu. At that moment a value that has passed goes to
// the next full hour, while one still ahead, whether chosen or the end of a session, is shown as
// it is.
TEST_P(Picker, KeepsOrResetsItsValue) {
  store_->setBool("startAtLaunch", false);
  launch();
  GetParam().run(*c_);
  EXPECT_EQ(c_->menuState(GetParam().opened, true).picker, GetParam().shown);
}

// 10:00:01 leads to 11:00, and 23:30 leads to 0:00 of the next day; the third argument of at()
// counts days ahead. In the last row 11:00 was ahead when chosen and has passed at 11:30, so the
// picker shows 12:00.
INSTANTIATE_TEST_SUITE_P(
    Openings, Picker,
    ::testing::Values(
        // The value set at launch has passed: the next full hour.
        PickerCase{"PassedGoesToTheNextFullHour", [](TrayController&) {}, kNow + 1, at(11, 0)},
        PickerCase{"LateEveningGoesToTomorrow", [](TrayController&) {}, at(23, 30), at(0, 0, 1)},
        PickerCase{"AChoiceAheadIsKept", [](TrayController& c) { c.pickHour(23, kNow); }, at(12, 0),
                   at(23, 0)},
        PickerCase{"HourThenMinute",
                   [](TrayController& c) {
                     // Hour and minute arrive as two choices and have to combine. 9:45 lies before
                     // 10:00, so the picker means the next day's.
                     c.choose(MenuAction::pickHour, 9, kNow);
                     c.choose(MenuAction::pickMinute, 45, kNow + 5);
                   },
                   kNow + 10, at(9, 45, 1)},
        PickerCase{"OutOfRangeChoicesAreIgnored",
                   [](TrayController& c) {
                     // 24 is no hour and -5 no minute, so both are dropped. The picker still has
                     // the launch's time, which has passed by the opening, and goes to 11:00.
                     c.pickHour(24, kNow);
                     c.pickMinute(-5, kNow);
                   },
                   kNow + 1, at(11, 0)},
        PickerCase{"ASessionShowsItsEnd", [](TrayController& c) { c.start(60, kNow); }, kNow + 60,
                   at(11, 0)},
        PickerCase{"AChoiceOutlivesTheSessionEnd",
                   [](TrayController& c) {
                     // The session ends at 11:00, but the hour chosen after its start is shown:
                     // the user's choice goes before the session's end.
                     c.start(60, kNow);
                     c.pickHour(16, kNow);
                   },
                   kNow + 60, at(16, 0)},
        PickerCase{"AChoiceThatPassedIsReset", [](TrayController& c) { c.pickHour(11, kNow); },
                   at(11, 30), at(12, 0)}),
    caseName<PickerCase>);

TEST_F(Controller, TheStartRowRunsUntilThePickersNextClockTime) {
  store_->setBool("startAtLaunch", false);
  launch();
  // 9:30 is half an hour before now, so the start row means tomorrow's 9:30: a session of 23 and a
  // half hours, and not one that is over as it begins.
  c_->pickHour(9, kNow);
  c_->pickMinute(30, kNow);
  c_->choose(MenuAction::pickUntil, 0, kNow + 1);
  ASSERT_TRUE(c_->core().session());
  EXPECT_EQ(c_->core().session()->end, at(9, 30, 1));
  EXPECT_EQ(c_->core().session()->plan, -1);
  // The choice was used: the next opening shows the session's end.
  EXPECT_EQ(c_->menuState(kNow + 2, true).picker, at(9, 30, 1));
}

TEST_F(Controller, AZoneWhoseRulesCannotBeReadEndsNothing) {
  // Opening the menu, choosing the picker's rows and starting from it read
  // clock times; none of them may throw out of a bus callback.
  store_->setBool("startAtLaunch", false);
  // The fixture's launch() builds the controller for Tokyo, so the steps are made one by one here.
  make(unreadableZone());
  c_->launch(kNow);
  c_->finishLaunching(kNow, mains());
  c_->start(60, kNow);
  const MenuState state = c_->menuState(kNow, true);
  EXPECT_NO_THROW(buildMenu(state, unreadableZone()));
  c_->choose(MenuAction::pickHour, 9, kNow);
  c_->choose(MenuAction::pickMinute, 30, kNow);
  c_->choose(MenuAction::pickUntil, 0, kNow);
  // The hour's session from the start of the test still runs after the choice of a clock time that
  // the zone cannot give.
  EXPECT_TRUE(c_->core().session());
  // Both helpers answer with an empty value, a default ClockTime and an empty string, where a
  // reading of the zone's rules would throw.
  EXPECT_EQ(clockTime(kNow, unreadableZone()), ClockTime{});
  EXPECT_EQ(Fmt::clock(kNow, unreadableZone()), "");
}

// ---------------------------------------------------------------------------
// Settings rows.

struct SettingCase {
  const char* name;
  MenuAction action;
  std::int64_t tag;
  // Key and stored value make up the line expected in the file after the row is chosen once. For a
  // switch that is the opposite of what it was: startAtLaunch becomes true because the test stores
  // false first.
  const char* key;
  const char* stored;
};

class SettingRows : public Controller, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingRows, StoreWhatTheyChange) {
  const SettingCase& c = GetParam();
  store_->setBool("startAtLaunch", false);
  launch();
  c_->choose(c.action, c.tag, kNow);
  // The line end is part of the match, so batteryLimit=30 is not met by a line that goes on, such
  // as batteryLimit=300.
  EXPECT_NE(stored().find(std::string(c.key) + "=" + c.stored + "\n"), std::string::npos)
      << stored();
  EXPECT_FALSE(c_->core().session()) << "a setting started a session";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingRows,
    ::testing::Values(
        SettingCase{"Display", MenuAction::toggleDisplay, 0, "display", "false"},
        SettingCase{"StartAtLaunch", MenuAction::toggleSetting, tagOf(Setting::startAtLaunch),
                    "startAtLaunch", "true"},
        SettingCase{"StartOnWake", MenuAction::toggleSetting, tagOf(Setting::startOnRuro),
                    "startOnRuro", "false"},
        SettingCase{"HotKey", MenuAction::toggleSetting, tagOf(Setting::hotkey), "hotkey", "false"},
        SettingCase{"Battery", MenuAction::pickBattery, 30, "batteryLimit", "30"},
        SettingCase{"NoBatteryLimit", MenuAction::pickBattery, 0, "batteryLimit", "0"},
        SettingCase{"DefaultLength", MenuAction::pickDefault, 120, "defaultMinutes", "120"}),
    caseName<SettingCase>);

TEST_F(Controller, UnknownSettingTagsChangeNothing) {
  store_->setBool("startAtLaunch", false);
  launch();
  const std::string before = stored();
  // The whole file is compared afterwards, so a tag wrongly taken for a setting would show
  // whichever key it wrote. The lookup of tag 2 below makes sure that tags are not simply all
  // refused.
  for (std::int64_t tag : {0, 4, -1, 99}) c_->choose(MenuAction::toggleSetting, tag, kNow);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(settingOfTag(2), Setting::startOnRuro);
  EXPECT_FALSE(settingOfTag(0));
}

TEST_F(Controller, TheHotKeyRowRegistersAndRemovesTheShortcut) {
  launch();
  // Set after the launch, when the question of a notice was already settled. The menu state asks
  // the desktop again and shows the loss.
  desktop_.hotKeyOk = false;
  // Taken by another application: the row says so.
  EXPECT_FALSE(c_->menuState(kNow, false).hotkeyOk);
  c_->toggleSetting(Setting::hotkey, kNow);
  c_->toggleSetting(Setting::hotkey, kNow);
  // The first entry is the registration at launch; the other two follow the row, off and on again.
  EXPECT_EQ(desktop_.hotKeySets, (std::vector<bool>{true, false, true}));
  // Turning it on from the menu reports nothing; the menu marks it.
  EXPECT_TRUE(desktop_.posted.empty());
}

TEST_F(Controller, TheLoginRowSwitchesAndBeepsWhenItCannot) {
  launch();
  c_->toggleLogin(kNow);
  EXPECT_TRUE(desktop_.login);
  EXPECT_TRUE(c_->menuState(kNow, false).loginEnabled);
  // From now on setLogin fails and leaves the login flag as it is. The row beeps, and the menu
  // goes on showing true because it shows what the system has and not what was asked for.
  desktop_.loginFails = true;
  c_->choose(MenuAction::toggleLogin, 0, kNow);
  EXPECT_EQ(desktop_.beeps, 1);
  EXPECT_TRUE(c_->menuState(kNow, false).loginEnabled) << "the menu shows the system's view";
  // The system changed it meanwhile: the next opening reads it afresh.
  desktop_.login = false;
  EXPECT_FALSE(c_->menuState(kNow, true).loginEnabled);
}

// ---------------------------------------------------------------------------
// Quit.

struct AfterQuitCase {
  const char* name;
  std::function<void(TrayController&, Desktop&)> run;
};

class AfterQuit : public Controller, public ::testing::WithParamInterface<AfterQuitCase> {};

TEST_P(AfterQuit, NothingRuns) {
  // A session runs; quit ends it. Whatever comes after (the next clicks of
  // an event group, a check, the hot key) changes nothing.
  launch();
  ASSERT_TRUE(c_->core().session());
  // Quit ends the session and asks the desktop to quit, but the controller lives on until the
  // process is really gone. That remaining time is what these cases cover.
  c_->choose(MenuAction::quit, 0, kNow + 10);
  EXPECT_EQ(desktop_.quits, 1);
  EXPECT_FALSE(c_->core().session());
  EXPECT_TRUE(assertions_.held.empty());
  // Noted after the quit, which may itself draw and write. From here on neither the file nor the
  // trace nor the number of requested assertions may move.
  const std::string file = stored();
  const std::string trace = desktop_.trace();
  const int creates = assertions_.creates;

  GetParam().run(*c_, desktop_);
  EXPECT_FALSE(c_->core().session());
  EXPECT_EQ(assertions_.creates, creates);
  EXPECT_TRUE(assertions_.held.empty());
  EXPECT_EQ(stored(), file);
  EXPECT_EQ(desktop_.trace(), trace);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AfterQuit,
    ::testing::Values(
        AfterQuitCase{"Toggle", [](TrayController& c,
                                   Desktop&) { c.choose(MenuAction::toggle, 0, kNow + 11); }},
        AfterQuitCase{"Length", [](TrayController& c,
                                   Desktop&) { c.choose(MenuAction::pickMinutes, 60, kNow + 11); }},
        AfterQuitCase{"Until", [](TrayController& c,
                                  Desktop&) { c.choose(MenuAction::pickUntil, 0, kNow + 11); }},
        AfterQuitCase{"Settings",
                      [](TrayController& c, Desktop&) {
                        // Settings are shut off as well as sessions. A stored one would change the
                        // file, the login switch its flag in the trace, and the picker's hour
                        // would show as a drawing.
                        c.choose(MenuAction::toggleDisplay, 0, kNow + 11);
                        c.choose(MenuAction::toggleSetting, tagOf(Setting::hotkey), kNow + 11);
                        c.choose(MenuAction::pickBattery, 30, kNow + 11);
                        c.choose(MenuAction::pickDefault, 60, kNow + 11);
                        c.choose(MenuAction::toggleLogin, 0, kNow + 11);
                        c.choose(MenuAction::pickHour, 3, kNow + 11);
                      }},
        AfterQuitCase{"QuitAgain",
                      [](TrayController& c, Desktop&) {
                        // Neither a second click nor a terminate that follows the quit may ask the
                        // desktop to quit again; the number of quits is part of the trace.
                        c.choose(MenuAction::quit, 0, kNow + 11);
                        c.terminate(kNow + 11);
                      }},
        AfterQuitCase{"HotKey", [](TrayController&, Desktop& d) { d.hotKeyAction(); }},
        AfterQuitCase{"Checks",
                      [](TrayController& c, Desktop&) {
                        // These come from the system and not from the user, and are ignored just
                        // the same. The wake would otherwise start a session and the last call
                        // would post a notice of a rival.
                        c.tick(kNow + 20, mains());
                        c.willSleep(kNow + 21);
                        c.didRuro(kNow + 30, mains());
                        c.appLaunched({"caffeine"}, kNow + 31);
                      }},
        AfterQuitCase{"ControlCalls",
                      [](TrayController& c, Desktop&) {
                        // Calls made straight on the controller and not through choose(), so a
                        // check for the quit in choose() alone would let them through.
                        c.start(60, kNow + 11);
                        c.startUntil(at(12, 0), kNow + 11);
                        c.extend(15, kNow + 11);
                        c.setDisplay(false, kNow + 11);
                        c.stop(kNow + 11);
                      }},
        AfterQuitCase{"PermissionAnsweredLate",
                      [](TrayController&, Desktop& d) {
                        // launch() has given this answer once already. Giving it again after the
                        // quit must post nothing and start nothing.
                        if (d.permissionAnswer) d.permissionAnswer();
                      }}),
    caseName<AfterQuitCase>);

TEST_F(Controller, TheLaunchsLastStepsDoNotRunOnTheWayOut) {
  make();
  c_->launch(kNow);
  // The end comes between the launch and its last steps, as when a process is told to stop while
  // it is still starting. finishLaunching then starts nothing, asks for nothing and reads no
  // power.
  c_->terminate(kNow);
  c_->finishLaunching(kNow, mains());
  EXPECT_FALSE(c_->core().session());
  EXPECT_EQ(desktop_.permissionAsks, 0);
  EXPECT_EQ(desktop_.powerReads, 0);
}

TEST_F(Controller, ItsCallbacksAreClearedWhenItGoes) {
  launch();
  ASSERT_TRUE(desktop_.hotKeyAction);
  // desktop_ outlives the controller, and with it the slot for the hot key's action that the
  // controller filled in, so the destructor has to empty it.
  c_.reset();
  EXPECT_FALSE(desktop_.hotKeyAction) << "the hot key would call into a destroyed controller";
}

// ---------------------------------------------------------------------------
// Automatic sessions: sources report only their edges, the controller alone
// decides. Each row runs its events from 10:00 after a launch that starts
// nothing, and says what runs at its last event.

// One event: runs it and gives its time.
using AutoStep = std::function<Instant(TrayController&)>;

// Whole minutes after 10:00: minute(31) is 10:31. Finer moments are made by adding seconds to the
// result.
Instant minute(int m) { return kNow + 60.0 * m; }

// A key is a kind and a number, and it is what ties an end or a repeated report to the source that
// began. The label given along with it is for the text shown to the user.
const SourceKey kMainsSource{SourceKind::mains, 0};
const SourceKey kFullSource{SourceKind::fullscreen, 0};
const SourceKey kMake{SourceKind::command, 7};

// This and the helpers below capture their arguments by value, because the steps are kept in the
// case tables and run long after the helper has returned. Each step gives back the moment it ran
// at, which the test uses for its last look at the state.
AutoStep on(SourceKey key, std::string label, int m) {
  return [=](TrayController& c) {
    c.sourceActive(key, label, minute(m));
    return minute(m);
  };
}
// Reports the end and nothing more. The session stops once the end has settled, so rows that look
// right afterwards add settled() with the same minute.
AutoStep off(SourceKey key, int m) {
  return [=](TrayController& c) {
    c.sourceEnded(key, minute(m));
    return minute(m);
  };
}
// An empty length starts a session without end. With a source active already, the start takes its
// session over, and from then on it counts as the user's.
AutoStep handStart(std::optional<std::int64_t> length, int m) {
  return [=](TrayController& c) {
    c.start(length, minute(m));
    return minute(m);
  };
}
AutoStep handStop(int m) {
  return [=](TrayController& c) {
    c.stop(minute(m));
    return minute(m);
  };
}
AutoStep handToggle(int m) {
  return [=](TrayController& c) {
    c.toggle(minute(m));
    return minute(m);
  };
}
AutoStep handExtend(std::int64_t length, int m) {
  return [=](TrayController& c) {
    c.extend(length, minute(m));
    return minute(m);
  };
}
// A periodic check with a power reading, on mains unless the row says otherwise. In these rows it
// is also the call at which an end by time or by battery is noticed.
AutoStep check(int m, Power power = mains()) {
  return [=](TrayController& c) {
    c.tick(minute(m), power);
    return minute(m);
  };
}
AutoStep sleepAt(int m) {
  return [=](TrayController& c) {
    c.willSleep(minute(m));
    return minute(m);
  };
}
// Brings a power reading like a check does, so a row can change from mains to battery across a
// sleep.
AutoStep wake(int m, Power power = mains()) {
  return [=](TrayController& c) {
    c.didRuro(minute(m), power);
    return minute(m);
  };
}
// The moment an end reported at minute m settles, when the wake the
// controller asked for comes.
AutoStep settled(int m) {
  // Takes the minute of the off() it belongs to. No event loop runs here, so the call that the
  // requested wake would lead to is made by hand at exactly that moment.
  return [=](TrayController& c) {
    const Instant at = minute(m) + ActiveSources::kSettle;
    c.showState(at);
    return at;
  };
}
// Reports `times` ends, each followed by a return `every` seconds later,
// from minute m on: a player flapping between playing and paused.
AutoStep flap(SourceKey key, std::string label, int m, int times, Duration every) {
  // One round takes twice the given time: 800 rounds with 0.000625 s are one second in all. The
  // last report is a return, so the source is active afterwards, and the time given back is one
  // interval later than it.
  return [=](TrayController& c) {
    Instant t = minute(m);
    for (int i = 0; i < times; ++i) {
      c.sourceEnded(key, t);
      t += every;
      c.sourceActive(key, label, t);
      t += every;
    }
    return t;
  };
}
// An end at minute m and `seconds` later; what is shown then.
AutoStep offFor(SourceKey key, int m, Duration seconds) {
  // With fewer seconds than kSettle this looks while the end is still open; with exactly kSettle
  // it looks at the moment the end takes effect.
  return [=](TrayController& c) {
    c.sourceEnded(key, minute(m));
    c.showState(minute(m) + seconds);
    return minute(m) + seconds;
  };
}
// Counts its seconds from the minute, as offFor does, and not from the end of an offFor before it.
// An end at minute 2 looked at after 1.9 s and a return at minute 2 after 1.9 s meet at the same
// instant.
AutoStep onAfter(SourceKey key, std::string label, int m, Duration seconds) {
  return [=](TrayController& c) {
    c.sourceActive(key, label, minute(m) + seconds);
    return minute(m) + seconds;
  };
}
// Rows go on with reports and checks after this, to show that the controller takes up no source
// once it has quit.
AutoStep quitAt(int m) {
  return [=](TrayController& c) {
    c.quit(minute(m));
    return minute(m);
  };
}
AutoStep displayOff(int m) {
  return [=](TrayController& c) {
    c.setDisplay(false, minute(m));
    return minute(m);
  };
}

struct AutoCase {
  const char* name;
  std::vector<AutoStep> steps;
  bool awake;             // a session runs at the end
  std::string automatic;  // what keeps it when it is automatic; empty for the user's
  Look look;
  std::string text;
  // A session taken over by hand goes on as the same one, so this number tells a takeover from a
  // stop followed by a new start.
  std::int64_t sessions;  // counted by the statistics
  std::vector<Notice> posted;
  // -1 leaves the drawings unchecked. A number is given where the point of the row is that some
  // event draws nothing, or draws just once.
  int redraws = -1;  // when given: the drawings the events made
};

class Automatic : public Controller, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(Automatic, FollowsTheRules) {
  const AutoCase& c = GetParam();
  store_->setBool("startAtLaunch", false);
  launch();
  ASSERT_TRUE(desktop_.posted.empty());
  const size_t redraws = desktop_.redraws.size();
  // The steps run in the table's order on one controller. This keeps the time of the latest, at
  // which the snapshot and the menu are asked afterwards; kNow serves a row without steps.
  Instant last = kNow;
  for (const AutoStep& step : c.steps) last = step(*c_);
  EXPECT_EQ(c_->core().session().has_value(), c.awake);
  EXPECT_EQ(c_->automatic(), c.automatic);
  // Session and held assertions have to agree: no session without them, and none left over when it
  // has ended.
  EXPECT_EQ(assertions_.held.empty(), !c.awake);
  // The snapshot, the menu and the controller's own answer are each asked, so that none of them
  // can lag behind the others unnoticed.
  const TrayController::Snapshot s = c_->snapshot(last);
  EXPECT_EQ(s.look, c.look);
  EXPECT_EQ(s.stateText, c.text);
  EXPECT_EQ(s.automatic, c.automatic);
  EXPECT_EQ(c_->menuState(last, false).session.has_value(), c.awake);
  EXPECT_EQ(c_->core().stats().count(), c.sessions);
  EXPECT_EQ(desktop_.posted, c.posted);
  // Nothing needs to be drawn any more after quit, so the last drawing is not held to the snapshot
  // there.
  if (!c_->terminated()) {
    // The item shows what the snapshot says.
    ASSERT_FALSE(desktop_.redraws.empty());
    EXPECT_EQ(desktop_.redraws.back(), std::make_pair(c.look, c.text));
  }
  if (c.redraws >= 0) {
    EXPECT_EQ(desktop_.redraws.size() - redraws, static_cast<size_t>(c.redraws));
  }
}

// No row sets another limit, so the notice says 10%, the limit in force, while the reading that
// ends the session is 9%.
const Notice kBatteryLow{"眠れる", "電池 10%"};

// In AStartByHandKeepsItsLength, 30 minutes from 10:02 end at 10:32 and the extension moves that
// to 10:47, so the check at 10:48 ends the session; make ended long before, so nothing takes over.
// In TimeUpIsToldThenTheSourceTakesOver make is still active, so the same check posts the notice
// and begins a second session. AFlickerIsNotPosted draws five times, for three starts and two
// settled ends, and posts nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, Automatic,
    ::testing::Values(
        // 1. Start: without end, with the display as the setting says,
        // counted, told by nothing but the item.
        AutoCase{"ASourceStartsASessionWithoutEnd",
                 {on(kMainsSource, "電源", 1)},
                 true,
                 "電源",
                 Look::display,
                 "起きている・画面も（自動：電源）",
                 1,
                 {},
                 1},
        AutoCase{"TheDisplaySettingHolds",
                 {displayOff(0), on(kMake, "make", 1)},
                 true,
                 "make",
                 Look::system,
                 "起きている（自動：make）",
                 1,
                 {}},
        // 2. End: with the last source, as a stop by hand, so that a wake
        // starts the user's session after it.
        AutoCase{
            "TheTextNamesTheFirstSourceStillActive",
            {on(kMainsSource, "電源", 1), on(kMake, "make", 2), off(kMainsSource, 3), settled(3)},
            true,
            "make",
            Look::display,
            "起きている・画面も（自動：make）",
            1,
            {}},
        AutoCase{"TheLastSourceEndingStops",
                 {on(kMainsSource, "電源", 1), on(kMake, "make", 2), off(kMainsSource, 3),
                  off(kMake, 4), settled(4)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"AnEndIsAStopByHandForTheWake",
                 {on(kMake, "make", 1), off(kMake, 2), sleepAt(3), wake(60)},
                 true,
                 "",
                 Look::display,
                 "起きている・画面も",
                 2,
                 {}},
        // 3. A stop by hand sets aside what is active; only a source that
        // turns active afresh starts again.
        AutoCase{"AStopByHandIsNotUndone",
                 {on(kMainsSource, "電源", 1), handStop(2), check(3), on(kMainsSource, "電源", 4)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"AToggleStopsTheUsersSessionForGood",
                 {handStart(30, 0), on(kMake, "make", 1), handToggle(2), check(3)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"ASourceActiveLaterStartsAgain",
                 {on(kMainsSource, "電源", 1), handStop(2), on(kMake, "make", 3)},
                 true,
                 "make",
                 Look::display,
                 "起きている・画面も（自動：make）",
                 2,
                 {}},
        AutoCase{"ASourceThatEndedAndCameBackStartsAgain",
                 {on(kMainsSource, "電源", 1), handStop(2), off(kMainsSource, 3),
                  on(kMainsSource, "電源", 4)},
                 true,
                 "電源",
                 Look::display,
                 "起きている・画面も（自動：電源）",
                 2,
                 {}},
        // 4. A start by hand takes the session over, with its length.
        AutoCase{"AStartByHandIsNotEndedByTheSource",
                 {on(kMake, "make", 1), handStart(30, 2), off(kMake, 5), check(5)},
                 true,
                 "",
                 Look::display,
                 "起きている・画面も　残り27分（10:32まで）",
                 1,
                 {}},
        AutoCase{
            "AStartByHandKeepsItsLength",
            {on(kMake, "make", 1), handStart(30, 2), handExtend(15, 3), off(kMake, 4), check(48)},
            false,
            "",
            Look::asleep,
            "眠れる",
            1,
            {kTimeUp}},
        // 5. Sources never end the user's session; its end by time is told,
        // then a source still active starts an automatic one.
        AutoCase{"ASourceEndingLeavesTheUsersSession",
                 {handStart(std::nullopt, 0), on(kMake, "make", 1), off(kMake, 2)},
                 true,
                 "",
                 Look::display,
                 "起きている・画面も",
                 1,
                 {}},
        AutoCase{"TimeUpIsToldThenTheSourceTakesOver",
                 {handStart(30, 0), on(kMake, "make", 1), check(31)},
                 true,
                 "make",
                 Look::display,
                 "起きている・画面も（自動：make）",
                 2,
                 {kTimeUp}},
        // 6. The battery wins until it is no longer low.
        AutoCase{"ALowBatteryHoldsSourcesBack",
                 {on(kMake, "make", 1), check(2, battery(50)), check(3, battery(9)),
                  check(4, battery(8)), on(kFullSource, "全画面", 5), check(6, battery(8))},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {kBatteryLow}},
        AutoCase{"TheUsersSessionEndedForTheBatteryToo",
                 {handStart(std::nullopt, 0), on(kMake, "make", 1), check(2, battery(50)),
                  check(3, battery(9)), wake(4, battery(8))},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {kBatteryLow}},
        AutoCase{
            "SourcesStartAgainOnceTheBatteryIsNotLow",
            {on(kMake, "make", 1), check(2, battery(50)), check(3, battery(9)), check(4, mains())},
            true,
            "make",
            Look::display,
            "起きている・画面も（自動：make）",
            2,
            {kBatteryLow}},
        // 7. The session goes on across a sleep; quit stops it for good.
        AutoCase{"ASleepKeepsTheSession",
                 {on(kMake, "make", 1), sleepAt(2), wake(90)},
                 true,
                 "make",
                 Look::display,
                 "起きている・画面も（自動：make）",
                 1,
                 {}},
        AutoCase{"QuitStopsAndNothingStartsAfter",
                 {on(kMake, "make", 1), quitAt(2), on(kFullSource, "全画面", 3), check(4)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        // 8. Only what changed is shown, and nothing is posted.
        AutoCase{"RepeatedReportsDrawNothing",
                 {on(kMake, "make", 1), on(kMake, "make", 2), on(kFullSource, "全画面", 3),
                  off(kFullSource, 4)},
                 true,
                 "make",
                 Look::display,
                 "起きている・画面も（自動：make）",
                 1,
                 {},
                 1},
        AutoCase{"AFlickerIsNotPosted",
                 {on(kFullSource, "全画面", 1), off(kFullSource, 2), settled(2),
                  on(kFullSource, "全画面", 3), off(kFullSource, 4), settled(4),
                  on(kFullSource, "全画面", 5)},
                 true,
                 "全画面",
                 Look::display,
                 "起きている・画面も（自動：全画面）",
                 3,
                 {},
                 5}),
    caseName<AutoCase>);

// A source's end settles before it acts: one that comes back within
// ActiveSources::kSettle is the same source, with the same session.
const SourceKey kPlayer{SourceKind::media, 0};

// The first row puts 800 ends and returns into one second and draws once, for the start. In
// AnEndWithoutItsWakeSettlesAtTheNextEvent the end at 10:02 has long settled when the return comes
// at 10:03, so that one report closes the old session and begins a second. While an end is open, a
// stop or start by hand still counts, and the source's return or settling does not undo it.
INSTANTIATE_TEST_SUITE_P(
    Settling, Automatic,
    ::testing::Values(
        AutoCase{"AFlappingSourceKeepsOneSession",
                 {on(kPlayer, "再生中", 1), flap(kPlayer, "再生中", 1, 800, 0.000625)},
                 true,
                 "再生中",
                 Look::display,
                 "起きている・画面も（自動：再生中）",
                 1,
                 {},
                 1},
        AutoCase{"AReturnJustBeforeTheEndSettlesKeepsIt",
                 {on(kPlayer, "再生中", 1), offFor(kPlayer, 2, 1.9),
                  onAfter(kPlayer, "再生中", 2, 1.9), settled(2)},
                 true,
                 "再生中",
                 Look::display,
                 "起きている・画面も（自動：再生中）",
                 1,
                 {},
                 1},
        AutoCase{"AnEndThatLastsEndsTheSession",
                 {on(kPlayer, "再生中", 1), offFor(kPlayer, 2, ActiveSources::kSettle)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {},
                 2},
        AutoCase{"AReturnAfterTheSettlingStartsAgain",
                 {on(kPlayer, "再生中", 1), offFor(kPlayer, 2, ActiveSources::kSettle),
                  onAfter(kPlayer, "再生中", 2, 3)},
                 true,
                 "再生中",
                 Look::display,
                 "起きている・画面も（自動：再生中）",
                 2,
                 {},
                 3},
        // An end settles even when its wake does not come: the next event
        // judges it first.
        AutoCase{"AnEndWithoutItsWakeSettlesAtTheNextEvent",
                 {on(kPlayer, "再生中", 1), off(kPlayer, 2), on(kPlayer, "再生中", 3)},
                 true,
                 "再生中",
                 Look::display,
                 "起きている・画面も（自動：再生中）",
                 2,
                 {}},
        // Nothing is told while it settles: the first source keeps naming
        // the session until its end has settled.
        AutoCase{
            "TheTextWaitsForTheEndToSettle",
            {on(kMainsSource, "電源", 1), on(kPlayer, "再生中", 2), offFor(kMainsSource, 3, 1.5)},
            true,
            "電源",
            Look::display,
            "起きている・画面も（自動：電源）",
            1,
            {},
            1},
        // 3. A flapping source stopped by hand stays set aside: its return
        // within the settling is no new source.
        AutoCase{"AFlappingSourceStoppedByHandStaysStopped",
                 {on(kPlayer, "再生中", 1), handStop(2), flap(kPlayer, "再生中", 3, 50, 0.01),
                  settled(3)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"AHandStopWhileAnEndSettlesHolds",
                 {on(kPlayer, "再生中", 1), offFor(kPlayer, 2, 1), handStop(2),
                  onAfter(kPlayer, "再生中", 2, 1.5), settled(2)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        // 4. A start by hand while an end settles keeps the user's session.
        AutoCase{"AHandStartWhileAnEndSettlesIsTheUsers",
                 {on(kPlayer, "再生中", 1), offFor(kPlayer, 2, 1), handStart(std::nullopt, 2),
                  settled(2)},
                 true,
                 "",
                 Look::display,
                 "起きている・画面も",
                 1,
                 {}}),
    caseName<AutoCase>);

// The flapping neither releases nor asks again for the assertions nor writes
// the settings file, and asks for a wake only while an end settles.
TEST_F(Controller, AFlappingSourceCostsNothingAndWakesOnlyToSettle) {
  store_->setBool("startAtLaunch", false);
  launch();
  c_->sourceActive(kPlayer, "再生中", minute(1));
  // The file and the counts are noted after the source's session has begun, since its start asks
  // for assertions itself.
  const std::string file = stored();
  const int creates = assertions_.creates;
  const int releases = assertions_.releases;
  // Drops the wakes asked for up to here, so that the first entry afterwards belongs to the first
  // end of the flapping.
  desktop_.wakes.clear();
  flap(kPlayer, "再生中", 1, 400, 0.001)(*c_);
  EXPECT_EQ(assertions_.creates, creates);
  EXPECT_EQ(assertions_.releases, releases);
  EXPECT_EQ(stored(), file);
  EXPECT_EQ(c_->core().stats().count(), 1);
  // Each end asks for the moment it settles, each return takes it back:
  // between them no wake is left waiting.
  ASSERT_FALSE(desktop_.wakes.empty());
  EXPECT_EQ(desktop_.wakes.back(), std::nullopt);
  EXPECT_EQ(desktop_.wakes.front(), minute(1) + ActiveSources::kSettle);

  // 400 rounds of twice 0.001 s cover 0.8 s, so this last end begins just where the flapping
  // stopped. No return follows, and it is allowed to settle.
  const Instant end = minute(1) + 0.8;
  c_->sourceEnded(kPlayer, end);
  EXPECT_EQ(desktop_.wakes.back(), end + ActiveSources::kSettle);
  c_->showState(end + ActiveSources::kSettle);
  EXPECT_FALSE(c_->core().session().has_value());
  EXPECT_EQ(desktop_.wakes.back(), std::nullopt);
  // Two more than before: the system assertion and the display assertion, both let go when the end
  // has settled.
  EXPECT_EQ(assertions_.releases, releases + 2);
}

// ---------------------------------------------------------------------------
// The mains source: whilePower and the power readings of the checks, the
// wake and the launch, under the same rules as every source.

// The settings row "電源につないでいる間".
AutoStep powerRow(int m) {
  // The row flips the stored setting, so running it twice turns it off again. The controller then
  // judges the power reading it was last given: on mains the session starts within the choice, and
  // after a check on battery nothing starts.
  return [=](TrayController& c) {
    c.choose(MenuAction::toggleAutoStart, tagOf(AutoStart::power), minute(m));
    return minute(m);
  };
}

// The test's own settings file, as another process opens it.
FilePrefs otherWriter() {
  // Has to build the same name as SetUp, slashes replaced too, or the edit would land in a file
  // the controller does not read.
  std::string domain =
      std::string("controller.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& ch : domain)
    if (ch == '/') ch = '_';
  return openStore(domain);
}

// whilePower edited by hand; nothing is told of it.
AutoStep editPower(bool on, int m) {
  // Sets the value and does not flip it as the row does. The controller is handed in but left
  // unused, so the change can be found only by a later check.
  return [=](TrayController&) {
    otherWriter().setBool("whilePower", on);
    return minute(m);
  };
}

// 80% is far above the battery limit of these rows, so what ends or holds back a session on this
// reading is the loss of mains and not a low battery.
const Power kUnplugged = battery(80);

// A stop by hand sets the mains source aside while it lasts: two checks on mains after it change
// nothing. A reading on battery in between ends the source, so the next one on mains is a fresh
// start and makes the second session. TheSettingOffEndsIt needs no settled() because the check a
// minute after the row finds the end settled. The user's own session is left alone when the power
// goes, and handed over to mains when its time is up.
INSTANTIATE_TEST_SUITE_P(
    Mains, Automatic,
    ::testing::Values(AutoCase{"TheSettingStartsASessionOnMains",
                               {powerRow(1)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               1,
                               {},
                               1},
                      AutoCase{"OnMainsWithoutTheSettingNothingStarts",
                               {check(1), check(2)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               0,
                               {}},
                      AutoCase{"UnpluggingEndsIt",
                               {powerRow(1), check(2, kUnplugged), settled(2)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               1,
                               {}},
                      AutoCase{"PluggingInAgainStartsAgain",
                               {powerRow(1), check(2, kUnplugged), check(3, kUnplugged), check(4)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               2,
                               {}},
                      AutoCase{"OnBatteryTheSettingStartsNothing",
                               {check(1, kUnplugged), powerRow(2), check(3, kUnplugged)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               0,
                               {}},
                      AutoCase{"TheSettingOffEndsIt",
                               {powerRow(1), check(2), powerRow(3), check(4)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               1,
                               {}},
                      AutoCase{"AHandStopHoldsWhilePlugged",
                               {powerRow(1), handStop(2), check(3), check(4)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               1,
                               {}},
                      AutoCase{"AHandStopHoldsUntilUnplugged",
                               {powerRow(1), handStop(2), check(3, kUnplugged), check(4)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               2,
                               {}},
                      AutoCase{"UnpluggingLeavesTheUsersSession",
                               {handStart(std::nullopt, 0), powerRow(1), check(2, kUnplugged)},
                               true,
                               "",
                               Look::display,
                               "起きている・画面も",
                               1,
                               {}},
                      AutoCase{"TheUsersSessionEndingHandsOverToMains",
                               {powerRow(0), handStart(30, 1), check(31)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               2,
                               {kTimeUp}},
                      AutoCase{"AWakeOnBatteryEndsIt",
                               {powerRow(1), sleepAt(2), wake(30, kUnplugged), settled(30)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               1,
                               {}},
                      AutoCase{"AWakeOnMainsKeepsIt",
                               {powerRow(1), sleepAt(2), wake(30)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               1,
                               {}},
                      AutoCase{"AnEditByHandIsTakenUpAtTheNextCheck",
                               {editPower(true, 1), check(2)},
                               true,
                               "電源",
                               Look::display,
                               "起きている・画面も（自動：電源）",
                               1,
                               {}},
                      AutoCase{"AnEditByHandEndsItAtTheNextCheck",
                               {powerRow(1), editPower(false, 2), check(3), settled(3)},
                               false,
                               "",
                               Look::asleep,
                               "眠れる",
                               1,
                               {}},
                      AutoCase{
                          "AnotherSourceKeepsTheSessionWhenUnplugged",
                          {powerRow(1), on(kMake, "make", 2), check(3, kUnplugged), settled(3)},
                          true,
                          "make",
                          Look::display,
                          "起きている・画面も（自動：make）",
                          1,
                          {}}),
    caseName<AutoCase>);

// ---------------------------------------------------------------------------
// The schedule source: whileSchedule and the schedule's windows, judged at
// every operation on the wall clock (10:00 is a Friday's), under the same
// rules as every source.

// The schedule written by another process, then "予定の間" chosen.
AutoStep scheduleOn(std::string text, int m) {
  // The text goes into the file first, behind the controller's back, and the row is flipped after
  // that. The choice has to judge the file as it now is, since TurnedOnInsideAWindow expects a
  // session from this one step. A text with one window that does not read keeps nothing awake, its
  // good windows included.
  return [=](TrayController& c) {
    otherWriter().setString("schedule", text);
    c.choose(MenuAction::toggleAutoStart, tagOf(AutoStart::schedule), minute(m));
    return minute(m);
  };
}

const std::string kScheduled = "起きている・画面も（自動：予定）";

// Minute 30 is 10:30 and minute 60 is 11:00. A window holds its start but not its end: the check
// at 10:30 begins the session, and the one at 11:00 finds the source ended. In
// AHandStopHoldsUntilTheWindowEnds the second window opens at 11:10 and the last check is at
// 11:09, a minute early; the row after it checks at 11:10 and gets a second session.
INSTANTIATE_TEST_SUITE_P(
    Schedule, Automatic,
    ::testing::Values(
        AutoCase{"NothingBeforeTheWindow",
                 {scheduleOn("fri 10:30-11:00", 0), check(29)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 0,
                 {}},
        AutoCase{"TheWindowStartsASessionAtItsCheck",
                 {scheduleOn("fri 10:30-11:00", 0), check(29), check(30)},
                 true,
                 "予定",
                 Look::display,
                 kScheduled,
                 1,
                 {}},
        AutoCase{"TurnedOnInsideAWindow",
                 {scheduleOn("mon-fri 9:00-18:00", 0)},
                 true,
                 "予定",
                 Look::display,
                 kScheduled,
                 1,
                 {}},
        AutoCase{"TheWindowsEndEndsIt",
                 {scheduleOn("fri 10:30-11:00", 0), check(30), check(59), check(60), settled(60)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"AHandStopHoldsUntilTheWindowEnds",
                 {scheduleOn("fri 10:30-11:00; fri 11:10-11:20", 0), check(30), handStop(35),
                  check(40), check(59), check(60), check(69)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"TheNextWindowStartsASessionAgain",
                 {scheduleOn("fri 10:30-11:00; fri 11:10-11:20", 0), check(30), handStop(35),
                  check(40), check(60), check(70)},
                 true,
                 "予定",
                 Look::display,
                 kScheduled,
                 2,
                 {}},
        AutoCase{"AHandSessionEndingInAWindowHandsOver",
                 {handStart(15, 0), scheduleOn("fri 10:00-12:00", 1), check(10), check(15)},
                 true,
                 "予定",
                 Look::display,
                 kScheduled,
                 2,
                 {kTimeUp}},
        AutoCase{"TheWindowsEndLeavesAHandSession",
                 {scheduleOn("fri 10:00-10:30", 0), handStart(60, 10), check(30), check(40)},
                 true,
                 "",
                 Look::display,
                 "起きている・画面も　残り30分（11:10まで）",
                 1,
                 {}},
        AutoCase{"TurningTheSettingOffEndsIt",
                 {scheduleOn("fri 10:00-12:00", 0),
                  [](TrayController& c) {
                    // Flips the switch alone and leaves the stored text as it is. The window would
                    // run until 12:00, so the end at 10:05 comes from the setting.
                    c.choose(MenuAction::toggleAutoStart, tagOf(AutoStart::schedule), minute(5));
                    return minute(5);
                  },
                  settled(5)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 1,
                 {}},
        AutoCase{"ABadTextKeepsNothingAwake",
                 {scheduleOn("fri 10:00-12:00; someday", 0), check(1)},
                 false,
                 "",
                 Look::asleep,
                 "眠れる",
                 0,
                 {}}),
    caseName<AutoCase>);

struct MainsLaunchCase {
  const char* name;
  bool whilePower;
  Power power;
  std::string automatic;  // what keeps the session after the launch
};

class MainsAtLaunch : public Controller, public ::testing::WithParamInterface<MainsLaunchCase> {};

// No check follows the launch, so the reading handed to finishLaunching has to start the session
// by itself. startAtLaunch is off because a session of the user's would hide the automatic one.
TEST_P(MainsAtLaunch, TheLaunchReadingCounts) {
  const MainsLaunchCase& c = GetParam();
  store_->setBool("startAtLaunch", false);
  store_->setBool("whilePower", c.whilePower);
  desktop_.power = c.power;
  launch();
  EXPECT_EQ(c_->automatic(), c.automatic);
  EXPECT_EQ(c_->core().session().has_value(), !c.automatic.empty());
  EXPECT_TRUE(desktop_.posted.empty());
}

INSTANTIATE_TEST_SUITE_P(Launches, MainsAtLaunch,
                         ::testing::Values(MainsLaunchCase{"OnMains", true, mains(), "電源"},
                                           MainsLaunchCase{"OnBattery", true, kUnplugged, ""},
                                           MainsLaunchCase{"SettingOff", false, mains(), ""}),
                         caseName<MainsLaunchCase>);

// ---------------------------------------------------------------------------
// The "自動で開始" submenu, from the settings file and the desktop's
// applications, opened as a tray host opens it; and what its rows store.

MenuEntry entry(const std::vector<MenuEntry>& menu, const std::string& title) {
  // The first row with the title wins. It is returned as a copy, because callers pass a menu that
  // buildMenu has just made and that is gone at the end of their statement.
  for (const MenuEntry& e : menu)
    if (!e.separator && e.title == title) return e;
  // This records a failure but does not leave the calling test, so an empty entry goes back to it.
  ADD_FAILURE() << "no row " << title;
  return {};
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character and not by the length of the match, so overlapping finds would count
  // as well. The search for whileApps= has none.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A row as the user sees it: its mark, its title, and whether it is greyed.
std::string face(const MenuEntry& e) {
  // One string for each row, such as ☑再生中, lets a whole submenu be compared as a list and makes a
  // failure readable. A row that cannot be checked shows its title without a mark, and a greyed
  // one gets a suffix.
  if (e.separator) return "—";
  std::string text = e.checkable ? (e.on ? "☑" : "☐") : "";
  text += e.title;
  if (!e.enabled) text += "｜無効";
  return text;
}

KnownApplication app(std::string id, std::string name, bool running = true) {
  return {std::move(id), std::move(name), running};
}

const KnownApplication kVlc = app("org.videolan.VLC", "VLC メディアプレーヤー");
const KnownApplication kFirefox = app("org.mozilla.firefox", "Firefox");
// This one and the next do not run, so they get a row when whileApps lists them and none
// otherwise.
const KnownApplication kGedit = app("org.gnome.gedit", "gedit", false);
const KnownApplication kBlender = app("blender", "Blender", false);

// n running applications named "App 01" … whose ids sort the other way.
std::vector<KnownApplication> manyRunning(int n) {
  // App 01 gets the id z99 and App 20 gets z80. Sorting by id would turn the rows round, so the
  // expected rows show that the names decide.
  std::vector<KnownApplication> apps;
  for (int i = 1; i <= n; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    apps.push_back(app("z" + std::to_string(100 - i), "App " + number));
  }
  return apps;
}

std::vector<std::string> appRows(std::initializer_list<const char*> checked,
                                 std::initializer_list<const char*> unchecked) {
  // Checked rows come first whatever the names, as the menu puts the listed applications before
  // those that merely run.
  std::vector<std::string> rows;
  for (const char* t : checked) rows.push_back(std::string("☑") + t);
  for (const char* t : unchecked) rows.push_back(std::string("☐") + t);
  return rows;
}

// Both ends are included. The leading zero for single digits has to match the names made by
// manyRunning.
std::vector<std::string> manyRows(int from, int to) {
  std::vector<std::string> rows;
  for (int i = from; i <= to; ++i)
    rows.push_back(std::string("☐App ") + (i < 10 ? "0" : "") + std::to_string(i));
  return rows;
}

// The first list is taken by value and the copy extended, so the shared constants passed in stay
// as they are.
template <class T>
std::vector<T> plus(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The text row that fills the place when there is nothing to list. The test below compares a
// case's rows with this very list to know which rules to apply to them.
const std::vector<std::string> kNoneRunning = {"動いているアプリはありません｜無効"};

// The rows between the two separators, with their defaults.
const std::vector<std::string> kMeasuredRows = {"予定（月〜金 9:00–18:00）", "☐遠隔ログインの間",
                                                "☐通信中（100 KB/s 以上）",
                                                "☐負荷が高い間（50% 以上）"};
// Three settings rows, a separator, four measured rows and another separator: 3 + 1 + 4 + 1 = 9. A
// row added above the applications moves this number too.
constexpr std::size_t kFirstApplicationRow = 9;

struct AutoMenuCase {
  const char* name;
  std::string file;  // the settings file before the launch
  bool fullscreenAvailable;
  std::vector<KnownApplication> installed;
  // Rows chosen, one per opening: the action and its tag.
  std::vector<std::pair<MenuAction, std::int64_t>> choices;
  // The three settings rows, then the application rows, at the last opening.
  std::vector<std::string> settings;
  std::vector<std::string> apps;
  // The whileApps line in the file at the end; empty: none written by us.
  std::string storedApps;
};

class AutoStartMenu : public Controller, public ::testing::WithParamInterface<AutoMenuCase> {};

// SetUp has opened the store before the case's text is written, so the launch has to take the file
// as it now stands. startAtLaunch=false leads the text, so that no session starts and the last
// check can hold the menu to that.
TEST_P(AutoStartMenu, ShowsAndStoresTheSettings) {
  const AutoMenuCase& c = GetParam();
  { std::ofstream(file_, std::ios::binary | std::ios::trunc) << "startAtLaunch=false\n" << c.file; }
  desktop_.installed = c.installed;
  desktop_.fullscreenAvailable = c.fullscreenAvailable;
  // On battery, so that whilePower starts nothing.
  desktop_.power = battery(80);
  launch();

  // Each choice is made from a menu opened just before it.
  for (const auto& [action, tag] : c.choices) {
    (void)buildMenu(c_->menuState(kNow, true));
    // An application's tag is its row in the menu opened last, which is why each choice has an
    // opening of its own before it.
    c_->choose(action, tag, kNow);
  }
  const std::vector<MenuEntry> settings =
      entry(buildMenu(c_->menuState(kNow, true)), "設定").submenu;
  // An assertion and not an expectation, because the lines after it index the rows and would read
  // past the end of a shorter list.
  ASSERT_GE(settings.size(), 4u);
  ASSERT_EQ(settings[2].title, "復帰時に開始");
  const MenuEntry& autoStart = settings[3];
  EXPECT_EQ(autoStart.title, "自動で開始");
  EXPECT_EQ(autoStart.action, MenuAction::none);
  EXPECT_TRUE(autoStart.enabled);

  std::vector<std::string> faces;
  for (const MenuEntry& e : autoStart.submenu) faces.push_back(face(e));
  // The whole submenu in order: settings, separator, measured rows, separator, applications. The
  // measured rows are the same for every case, as no case sets any of them.
  EXPECT_EQ(faces, plus(plus(plus(c.settings, std::vector<std::string>{"—"}), kMeasuredRows),
                        plus(std::vector<std::string>{"—"}, c.apps)));

  // What each row hands back when chosen.
  ASSERT_EQ(autoStart.submenu.size(), kFirstApplicationRow + c.apps.size());
  for (std::size_t i = 0; i < 3; ++i) {
    // These three tags start at 1 while the applications' tags start at 0, so a tag means
    // something only together with its action.
    EXPECT_EQ(autoStart.submenu[i].action, MenuAction::toggleAutoStart);
    EXPECT_EQ(autoStart.submenu[i].tag, static_cast<std::int64_t>(i + 1));
  }
  // With nothing to list, the single row is the greyed text: no action, tag 0 and no mark.
  const bool none = c.apps == kNoneRunning;
  for (std::size_t i = kFirstApplicationRow; i < autoStart.submenu.size(); ++i) {
    EXPECT_EQ(autoStart.submenu[i].action, none ? MenuAction::none : MenuAction::toggleApplication);
    EXPECT_EQ(autoStart.submenu[i].tag,
              none ? 0 : static_cast<std::int64_t>(i - kFirstApplicationRow));
    EXPECT_EQ(autoStart.submenu[i].checkable, !none);
  }

  const std::string text = stored();
  // Where no change is expected, the file has to hold as many whileApps lines as the case wrote,
  // so neither opening the menu nor a choice without effect may add one.
  if (c.storedApps.empty()) {
    EXPECT_EQ(occurrences(text, "whileApps="), occurrences(c.file, "whileApps=")) << text;
  } else {
    EXPECT_NE(text.find("whileApps=" + c.storedApps + "\n"), std::string::npos) << text;
  }
  EXPECT_FALSE(c_->core().session()) << "the menu started a session";
}

// The three switches all off, and below all on. EditedByHand mixes the two: yes and On read as on,
// while maybe reads as off.
const std::vector<std::string> kAllOff = {"☐電源につないでいる間", "☐全画面の間", "☐再生中"};
const std::vector<std::string> kAllOn = {"☑電源につないでいる間", "☑全画面の間", "☑再生中"};

// Application tags count rows and not listed ids. With gone.App listed first but not installed,
// row 0 is the second listed id, and clearing it must leave gone.App in the stored line. Tag 14
// among twenty running ones is the fifteenth row, App 15 with the id z85; once checked it moves to
// the top, and App 01 to App 14 fill the other rows. Two listed applications leave 15 - 2 = 13
// rows for the running.
INSTANTIATE_TEST_SUITE_P(
    States, AutoStartMenu,
    ::testing::Values(
        AutoMenuCase{"Defaults", "", true, {}, {}, kAllOff, kNoneRunning, ""},
        AutoMenuCase{"EachSettingOn",
                     "whilePower=true\nwhileFullscreen=true\nwhileMedia=true\n",
                     true,
                     {},
                     {},
                     kAllOn,
                     kNoneRunning,
                     ""},
        AutoMenuCase{"EditedByHand",
                     "whilePower=yes\nwhileFullscreen=maybe\nwhileMedia=On\n",
                     true,
                     {},
                     {},
                     {"☑電源につないでいる間", "☐全画面の間", "☑再生中"},
                     kNoneRunning,
                     ""},
        AutoMenuCase{"NoFullScreenOnThisDesktop",
                     "",
                     false,
                     {},
                     {},
                     {"☐電源につないでいる間", "☐全画面の間（このデスクトップでは使えない）｜無効",
                      "☐再生中"},
                     kNoneRunning,
                     ""},
        AutoMenuCase{"NoFullScreenKeepsTheCheck",
                     "whileFullscreen=true\n",
                     false,
                     {},
                     {},
                     {"☐電源につないでいる間", "☑全画面の間（このデスクトップでは使えない）｜無効",
                      "☐再生中"},
                     kNoneRunning,
                     ""},
        AutoMenuCase{"ChoosingEachSettingStoresIt",
                     "",
                     true,
                     {},
                     {{MenuAction::toggleAutoStart, 1},
                      {MenuAction::toggleAutoStart, 2},
                      {MenuAction::toggleAutoStart, 3}},
                     kAllOn,
                     kNoneRunning,
                     ""},
        AutoMenuCase{"ChoosingThemAgainClearsThem",
                     "whilePower=true\nwhileFullscreen=true\nwhileMedia=true\n",
                     true,
                     {},
                     {{MenuAction::toggleAutoStart, 1},
                      {MenuAction::toggleAutoStart, 2},
                      {MenuAction::toggleAutoStart, 3},
                      {MenuAction::toggleAutoStart, 0},
                      {MenuAction::toggleAutoStart, 99}},
                     kAllOff,
                     kNoneRunning,
                     ""},
        AutoMenuCase{"RunningApplicationsByName",
                     "",
                     true,
                     {kVlc, kGedit, kFirefox},
                     {},
                     kAllOff,
                     appRows({}, {"Firefox", "VLC メディアプレーヤー"}),
                     ""},
        AutoMenuCase{"ListedFirstInListedOrder",
                     "whileApps=org.gnome.gedit,org.videolan.VLC\n",
                     true,
                     {kVlc, kGedit, kFirefox, kBlender},
                     {},
                     kAllOff,
                     appRows({"gedit", "VLC メディアプレーヤー"}, {"Firefox"}),
                     ""},
        AutoMenuCase{"ListedButNotInstalledHasNoRow",
                     "whileApps=gone.App,org.videolan.VLC\n",
                     true,
                     {kVlc},
                     {},
                     kAllOff,
                     appRows({"VLC メディアプレーヤー"}, {}),
                     ""},
        AutoMenuCase{"NoneRunningAndNoneListed",
                     "whileApps=gone.App\n",
                     true,
                     {kGedit, kBlender},
                     {},
                     kAllOff,
                     kNoneRunning,
                     ""},
        AutoMenuCase{
            "FifteenRowsAtMost", "", true, manyRunning(20), {}, kAllOff, manyRows(1, 15), ""},
        AutoMenuCase{"ListedOnesTakeTheirPlaceAmongTheFifteen",
                     "whileApps=blender,org.gnome.gedit\n",
                     true,
                     plus(std::vector<KnownApplication>{kBlender, kGedit}, manyRunning(20)),
                     {},
                     kAllOff,
                     plus(appRows({"Blender", "gedit"}, {}), manyRows(1, 13)),
                     ""},
        AutoMenuCase{"CheckingARowListsIt",
                     "whileApps=org.videolan.VLC\n",
                     true,
                     {kVlc, kFirefox},
                     {{MenuAction::toggleApplication, 1}},
                     kAllOff,
                     appRows({"VLC メディアプレーヤー", "Firefox"}, {}),
                     "org.videolan.VLC,org.mozilla.firefox"},
        AutoMenuCase{"UncheckingKeepsWhatIsNotInstalled",
                     "whileApps=gone.App,org.videolan.VLC,org.mozilla.firefox\n",
                     true,
                     {kVlc, kFirefox},
                     {{MenuAction::toggleApplication, 0}},
                     kAllOff,
                     appRows({"Firefox"}, {"VLC メディアプレーヤー"}),
                     "gone.App,org.mozilla.firefox"},
        AutoMenuCase{"ARowOfTheLastMenuIsTheOneChosen",
                     "",
                     true,
                     manyRunning(20),
                     {{MenuAction::toggleApplication, 14}},
                     kAllOff,
                     plus(appRows({"App 15"}, {}), manyRows(1, 14)),
                     "z85"},
        AutoMenuCase{"TagsBeyondTheRowsStoreNothing",
                     "whileApps=org.videolan.VLC\n",
                     true,
                     {kVlc},
                     {{MenuAction::toggleApplication, 1},
                      {MenuAction::toggleApplication, -1},
                      {MenuAction::toggleApplication, 99}},
                     kAllOff,
                     appRows({"VLC メディアプレーヤー"}, {}),
                     ""}),
    caseName<AutoMenuCase>);

TEST_F(AutoStartMenu, TheScheduleEditorWritesOneWindow) {
  store_->setBool("startAtLaunch", false);
  launch();
  // Opens the menu, chooses one row and gives back the schedule as stored, so each line below is
  // one click and what it leaves. The state carries over from line to line.
  const auto choose = [&](MenuAction action, std::int64_t tag) {
    (void)buildMenu(c_->menuState(kNow, true));
    c_->choose(action, tag, kNow);
    return store_->stringForKey("schedule");
  };
  // Nothing is stored yet, so the click edits the default, Monday to Friday from 9:00 to 18:00.
  // Days count from Monday as 0: 5 adds Saturday, 0 takes Monday away, and 2 takes out Wednesday,
  // which splits the run into tue,thu-sat.
  EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 5), "mon-sat 09:00-18:00");
  EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 0), "tue-sat 09:00-18:00");
  EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 2), "tue,thu-sat 09:00-18:00");
  EXPECT_EQ(choose(MenuAction::pickScheduleStartHour, 7), "tue,thu-sat 07:00-18:00");
  EXPECT_EQ(choose(MenuAction::pickScheduleStartMinute, 45), "tue,thu-sat 07:45-18:00");
  EXPECT_EQ(choose(MenuAction::pickScheduleEndMinute, 30), "tue,thu-sat 07:45-18:30");
  // An end earlier than the start is stored as it is. The window then runs over midnight, from
  // 7:45 to 2:30 of the next day.
  EXPECT_EQ(choose(MenuAction::pickScheduleEndHour, 2), "tue,thu-sat 07:45-02:30");
  // Values off the lists change nothing.
  EXPECT_EQ(choose(MenuAction::pickScheduleEndHour, 24), "tue,thu-sat 07:45-02:30");
  EXPECT_EQ(choose(MenuAction::pickScheduleStartMinute, 60), "tue,thu-sat 07:45-02:30");
  EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 7), "tue,thu-sat 07:45-02:30");
  // Values off the lists are dropped without a sound. The beep is kept for a click on a real row
  // that cannot be carried out, as the next step shows.
  EXPECT_EQ(desktop_.beeps, 0);

  // The last day stays: the text cannot say none.
  store_->setString("schedule", "sun 9:00-10:00");
  // The text comes back letter for letter, 9:00 without the leading zero that the editor writes,
  // so the refused click has not rewritten it.
  EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 6), "sun 9:00-10:00");
  EXPECT_EQ(desktop_.beeps, 1);
  // The end of the day becomes the next day's 0:00 when its minute is chosen.
  store_->setString("schedule", "daily 20:00-24:00");
  // 24:00 can have no minutes after it, so with 15 chosen the hour turns to 00 and the window ends
  // a quarter past midnight.
  EXPECT_EQ(choose(MenuAction::pickScheduleEndMinute, 15), "daily 20:00-00:15");

  // Several windows, or a text that does not read, are left as written.
  for (const char* text : {"mon 9:00-10:00; tue 9:00-10:00", "someday"}) {
    store_->setString("schedule", text);
    // The editor handles a single window. Writing back from it would lose the second window of the
    // first text and all of the second text.
    EXPECT_EQ(choose(MenuAction::toggleScheduleDay, 3), text);
    EXPECT_EQ(choose(MenuAction::pickScheduleStartHour, 3), text);
  }
  EXPECT_FALSE(c_->core().session());
}

TEST_F(AutoStartMenu, EachOpeningAsksForTheApplicationsAnew) {
  store_->setBool("startAtLaunch", false);
  desktop_.installed = {kVlc};
  launch();
  // Opens the menu anew at each call and gives the faces of the application rows, from the first
  // one after the separators.
  const auto appTitles = [&] {
    std::vector<std::string> titles;
    const MenuEntry autoStart = entry(buildMenu(c_->menuState(kNow, true)), "設定").submenu[3];
    for (std::size_t i = kFirstApplicationRow; i < autoStart.submenu.size(); ++i)
      titles.push_back(face(autoStart.submenu[i]));
    return titles;
  };
  EXPECT_EQ(appTitles(), appRows({}, {"VLC メディアプレーヤー"}));
  desktop_.installed = {kFirefox};
  EXPECT_EQ(appTitles(), appRows({}, {"Firefox"}));
  // A menu refreshed between openings keeps the rows its tags index.
  desktop_.installed = {kVlc};
  // Asked with false, the state still holds the application of the last opening although the
  // desktop now has another. A click on a row still on screen would otherwise reach an application
  // the user did not see there.
  const MenuState between = c_->menuState(kNow, false);
  ASSERT_EQ(between.applications.size(), 1u);
  EXPECT_EQ(between.applications[0].id, kFirefox.id);
}

}  // namespace
}  // namespace kr::test
