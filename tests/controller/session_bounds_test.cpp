// How far ahead a session's end may lie, through each way the application
// starts or extends one: the menu, the control interface (which the command
// line calls), the launch, the wake and the hot key, with settings files
// that hold lengths no session can have. The clock is fixed, in Tokyo.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/arguments.h"
#include "app/control.h"
#include "app/control_command.h"
#include "app/controller.h"
#include "app/tray_control.h"
#include "engine/file_prefs.h"
#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"
#include "tests/support/tokyo_clock.h"

namespace kr::test {
namespace {

// Runs a table of cases against a controller with a fixed clock and checks where the session's end
// lands. For each case a fresh settings store is filled, a controller is launched over it, one
// action runs through the controller or its control interface, and a snapshot is compared with the
// expected end. Lengths in the settings that no session can have must give a session without an
// end, while requests that add up to too much must stop at the bound or be refused.
const Instant kNow = at(10, 0);
// In seconds: 876,000 hours, or 36,500 days, make 52,560,000 minutes, so the bound is
// 3,153,600,000 s.
constexpr Duration kMaxAhead = 60.0 * static_cast<double>(kMaxSessionMinutes);
// Multiplying this by 60 to get seconds would overflow a 64-bit integer.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

Power mains() { return Power{false, 100}; }

// A launched controller over a store of its own, with the control interface
// that the session bus and the command line reach.
struct Rig {
  // The handlers capture `this` and hold the address of `hotKeyAction`, so a Rig must stay where
  // it was built.
  explicit Rig(const std::string& domain, const std::function<void(FilePrefs&)>& put)
      : store(fresh(domain)) {
    // The settings have to be in place before the launch below reads them. Cases with nothing to
    // store pass an empty function, and calling that would throw.
    if (put) put(store);
    TrayController::Handlers h{
        .redraw = [](Look, const std::string&) {},
        .refreshMenu = [] {},
        .notify = [](std::string_view, std::string_view) {},
        .askPermission = [](std::function<void()> answered) { answered(); },
        .setHotKey = [](bool) {},
        .hotKeyOk = [] { return true; },
        .hotKeySettled = [] { return true; },
        .hotKeyViaPortal = [] { return false; },
        .hotKeyAction = &hotKeyAction,
        .readPower = [] { return mains(); },
        .rivals = [] { return std::vector<std::string>{}; },
        .loginEnabled = [] { return false; },
        .setLogin = [](bool) { return true; },
        .beep = [] {},
        .quit = [] {},
        .changed = [] {},
        .now = [this] { return clock; },
    };
    controller.emplace(store, assertions, std::move(h), tokyo());
    // Control calls such as `start` take no time of their own and get it here; as `clock` stays at
    // kNow, they agree with the menu calls, which pass kNow.
    control.emplace(*controller, [this] { return clock; });
    controller->launch(clock);
    controller->finishLaunching(clock, mains());
  }

  static FilePrefs fresh(const std::string& domain) {
    // Settings left by an earlier run under the same domain would otherwise decide how the launch
    // behaves.
    FilePrefs::removeDomain(storeDir(), domain);
    return openStore(domain);
  }

  // Members are destroyed in reverse order, so the control and the controller go before the store
  // and the double they were built on.
  FilePrefs store;
  AssertionDouble assertions;
  std::function<void()> hotKeyAction;
  Instant clock = kNow;
  std::optional<TrayController> controller;
  std::optional<TrayControl> control;
};

void storeDefault(FilePrefs& p, std::int64_t minutes) {
  // Keeps the launch from starting a session, so that the case's own action is what reads the
  // default.
  p.setBool("startAtLaunch", false);
  p.setInteger("defaultMinutes", minutes);
}

struct BoundCase {
  const char* name;
  std::function<void(FilePrefs&)> put;  // the settings file before the launch
  std::function<void(Rig&)> run;        // at kNow
  // Nothing still expects a running session, only one without an end.
  std::optional<Duration> ahead;        // the end after kNow; nothing: no end
};

TEST(SessionBounds, NoPathLeadsToAnEndMoreThanAHundredYearsAhead) {
  const auto longest = [](FilePrefs& p) { storeDefault(p, kMaxSessionMinutes); };
  const BoundCase cases[] = {
      {"menu: start row with the largest integer as default",
       [](FilePrefs& p) { storeDefault(p, kInt64Max); },
       [](Rig& r) { r.controller->choose(MenuAction::toggle, 0, kNow); }, std::nullopt},
      {"menu: an hour more at the bound", longest,
       [](Rig& r) {
         r.controller->choose(MenuAction::toggle, 0, kNow);
         // The hour is not added: the end stays at kMaxAhead.
         r.controller->choose(MenuAction::extend, 60, kNow);
       },
       kMaxAhead},
      {"bus: the longest start",
       {},
       [](Rig& r) { EXPECT_EQ(r.control->start(kMaxSessionMinutes), ControlResult::ok); },
       kMaxAhead},
      {"bus: a longer start is refused",
       {},
       [](Rig& r) {
         EXPECT_EQ(r.control->start(kMaxSessionMinutes + 1), ControlResult::invalid);
         // The end expected is 3600 s ahead, that of this start alone.
         r.control->start(60);
       },
       3600},
      {"bus: an end past the bound is refused",
       {},
       [](Rig& r) {
         // The bound itself is allowed: one minute past it is invalid, exactly on it is ok.
         EXPECT_EQ(r.control->startUntil(kNow + kMaxAhead + 60, kNow), ControlResult::invalid);
         EXPECT_EQ(r.control->startUntil(kNow + kMaxAhead, kNow), ControlResult::ok);
       },
       kMaxAhead},
      {"bus: the longest start and 79 longest extensions",
       {},
       [](Rig& r) {
         r.control->start(kMaxSessionMinutes);
         // Unlike a start that is too long, an extension past the bound succeeds and is cut to it.
         // Uncapped, the 80 lengths would reach 2,920,000 days.
         for (int i = 0; i < 79; ++i)
           EXPECT_EQ(r.control->extend(kMaxSessionMinutes), ControlResult::ok);
       },
       kMaxAhead},
      {"bus: default start with the largest integer as default",
       [](FilePrefs& p) { storeDefault(p, kInt64Max); },
       [](Rig& r) { EXPECT_EQ(r.control->startDefault(), ControlResult::ok); }, std::nullopt},
      {"bus: toggle with -60 as default", [](FilePrefs& p) { storeDefault(p, -60); },
       [](Rig& r) { EXPECT_EQ(r.control->toggle(), ControlResult::ok); }, std::nullopt},
      {"command line: the longest length it reads, extended by itself",
       {},
       [](Rig& r) {
         const ControlChoice choice =
             chooseControl(readArguments({"kavunaruro", "--extend", "876000h"}).list);
         // A failure here leaves only this lambda; the loop below still checks the snapshot.
         ASSERT_EQ(choice.kind, ControlChoice::Kind::command);
         r.control->start(60);
         // With an hour already running, this first extension would end 3600 s past the bound, so
         // both calls are capped.
         EXPECT_EQ(r.control->extend(static_cast<double>(choice.command.minutes)),
                   ControlResult::ok);
         EXPECT_EQ(r.control->extend(static_cast<double>(choice.command.minutes)),
                   ControlResult::ok);
       },
       kMaxAhead},
      {"launch with 1e300 as default", [](FilePrefs& p) { p.setDouble("defaultMinutes", 1e300); },
       [](Rig&) {}, std::nullopt},
      {"launch with the longest default",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kMaxSessionMinutes); }, [](Rig&) {},
       kMaxAhead},
      {"wake with the largest integer as default", [](FilePrefs& p) { storeDefault(p, kInt64Max); },
       [](Rig& r) { r.controller->didRuro(kNow, mains()); }, std::nullopt},
      {"hot key with -60 as default", [](FilePrefs& p) { storeDefault(p, -60); },
       [](Rig& r) { r.controller->hotKeyPressed(kNow); }, std::nullopt},
  };
  int n = 0;
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a domain of its own, "bounds.0", "bounds.1" and so on, so no
    // settings carry over.
    Rig rig("bounds." + std::to_string(n++), c.put);
    c.run(rig);
    const TrayController::Snapshot s = rig.controller->snapshot(kNow);
    ASSERT_NE(s.look, Look::asleep);
    if (c.ahead) {
      EXPECT_EQ(s.sessionEnd - kNow, *c.ahead);
    } else {
      // An end of 0 stands for no end, and the text then shows no remaining time.
      EXPECT_EQ(s.sessionEnd, 0);
      EXPECT_EQ(s.stateText, "起きている・画面も");
    }
    // An empty `ahead` never equals a value, so cases without an end skip this, as does the
    // one-hour case.
    if (c.ahead == kMaxAhead) {
      // The texts of the longest session: 36,500 days on, at the same clock
      // time, since Tokyo keeps no summer time.
      EXPECT_EQ(s.stateText, "起きている・画面も　残り36500日0時間（10:00まで）");
      // The control interface must report the same end as the controller's snapshot.
      EXPECT_EQ(rig.control->state().end, kNow + kMaxAhead);
    }
  }
}

}  // namespace
}  // namespace kr::test
