#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/applications.h"
#include "app/auto_start.h"
#include "app/automatic.h"
#include "app/menu.h"
#include "app/when.h"
#include "base/time.h"
#include "engine/core.h"
#include "engine/enums.h"
#include "engine/prefs.h"
#include "services/assertion_service.h"
#include "services/power.h"

namespace date {
class time_zone;
}

namespace kr {

// A user notification's texts.
struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// What tells the user that a session ended by itself: for a low battery the
// limit that was crossed, not the charge measured.
Notice endNotice(Reason reason, std::int64_t batteryLimit);

// What the tray application shows and does, whatever desktop it runs on: it
// owns the engine and the clock-time picker, maps the menu's rows, the hot
// key and other callers to engine calls, and words the notifications. It
// never reads the clock; each operation is given the current time. Its
// output goes through the handlers it was built with.
//
// Every operation first finishes a launch whose last steps have not run yet,
// and does nothing at all once the application has terminated.
class TrayController {
 public:
  struct Handlers {
    // Shows the engine's look and the state text (the item's glyph and tooltip).
    std::function<void(Look look, const std::string& stateText)> redraw;
    // The state that the exported menu shows may have changed.
    std::function<void()> refreshMenu;
    // Posts one user notification.
    std::function<void(std::string_view title, std::string_view body)> notify;
    // Asks for permission to notify; `answered` runs once when the answer
    // comes, whatever it is.
    std::function<void(std::function<void()> answered)> askPermission;
    // Registers the global hot key (true) or removes it (false).
    std::function<void(bool on)> setHotKey;
    // False exactly when the last registration of the hot key failed.
    std::function<bool()> hotKeyOk;
    // Whether the registration has its answer yet (a desktop portal answers
    // later); absent: always. And whether it goes through such a portal,
    // which changes what a failure tells the user.
    std::function<bool()> hotKeySettled;
    std::function<bool()> hotKeyViaPortal;
    // The slot that the hot key calls on each press. The controller fills it
    // at launch and empties it when it goes.
    std::function<void()>* hotKeyAction = nullptr;
    // The battery, for a launch whose last steps an event brings forward.
    std::function<Power()> readPower;
    // The display names of the rival applications that run now.
    std::function<std::vector<std::string>()> rivals;
    // Whether the login item is enabled, and switching it (false: it failed).
    std::function<bool()> loginEnabled;
    std::function<bool(bool enable)> setLogin;
    // The system's alert sound.
    std::function<void()> beep;
    // Ends the event loop (after the controller has terminated).
    std::function<void()> quit;
    // The snapshot() may have changed.
    std::function<void()> changed;
    // The clock time of the last operation, for the hot key, which brings
    // none. Absent: the hot key is ignored.
    std::function<Instant()> now;
    // The applications that "自動で開始" offers: one for every listed id that
    // names an existing desktop entry, in listed order, then every other
    // application with a process running now. Absent: none is known.
    std::function<std::vector<KnownApplication>(const std::vector<std::string>& listed)>
        applications = nullptr;
    // Whether the desktop lets other clients' windows be seen, so that a
    // full-screen window can start a session.
    bool fullscreenAvailable = true;
    // Whether logind runs now, so that a remote login can start a session.
    // Absent: it does.
    std::function<bool()> remoteAvailable = nullptr;
    // Asks for showState() at `at`, replacing the earlier request: what is
    // shown will change by itself then (an assertion that has been asked
    // for too long shows as refused, a source's end has settled). Absent:
    // no such moment.
    std::function<void(std::optional<Instant> at)> wakeAt = nullptr;
  };

  // What a control interface reports.
  struct Snapshot {
    Look look = Look::asleep;
    bool failed = false;
    std::string stateText;
    Instant sessionEnd = 0;  // 0 without a session or without end
    bool displayHeld = false;
    // What keeps the automatic session; empty without one.
    std::string automatic;

    bool operator==(const Snapshot&) const = default;
  };

  // `zone`: where clock times are read, the user's current zone when null.
  // The store and the assertions must outlive the controller.
  TrayController(Prefs& store, AssertionService& assertions, Handlers handlers,
                 const date::time_zone* zone = nullptr);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // The launch, split where the platform lets the loop breathe: `launch` runs
  // once the status item exists (redraw on change, the hot key's action and
  // registration); `finishLaunching` later (the start at launch, the first
  // drawing, the rivals and the hot key's failure, told once permission is
  // answered). Any operation before finishLaunching runs it first.
  void launch(Instant now);
  void finishLaunching(Instant now, const Power& power);
  // Stops a running session. Once; after it every operation does nothing.
  void terminate(Instant now);
  bool terminated() const { return terminated_; }

  // The platform's events.
  void tick(Instant now, const Power& power);
  // No panel shows status icons: says what shows the icon and what works
  // without it.
  void trayMissing();
  void didRuro(Instant now, const Power& power);
  void willSleep(Instant now);
  void appLaunched(const std::vector<std::string>& identifiers, Instant now);
  // The hot key was pressed.
  void hotKeyPressed(Instant now);
  // The hot key's registration changed on its own: a late answer, or a
  // display connection lost or made again.
  void hotKeyChanged(Instant now);
  // The assertion service gained a grant late or lost one: the engine looks
  // again at what it wants, and the item shows what is held now.
  void assertionsChanged(Instant now);
  // Shows what time or an answer changed without asking for anything: a
  // request the assertion service refused, or the moment wakeAt asked for.
  void showState(Instant now);

  // The sources of automatic sessions report their edges here and decide
  // nothing: the controller alone starts and ends automatic sessions. A
  // report repeated changes nothing; `label` names the source in the state
  // text while it keeps the session. An end settles first (see
  // ActiveSources): while an automatic session runs, wakeAt is asked for
  // the moment it does.
  void sourceActive(SourceKey key, std::string label, Instant now);
  void sourceEnded(SourceKey key, Instant now);
  // Whether a stop by hand has set the active source aside, until it ends.
  bool setAside(SourceKey key) const { return sources_.suppressed(key); }

  // Session control, shared by the menu, the hot key and other callers.
  void toggle(Instant now);
  // minutes: none for a session without end.
  void start(std::optional<std::int64_t> minutes, Instant now);
  void startUntil(Instant until, Instant now);
  void stop(Instant now);
  void extend(std::int64_t minutes, Instant now);
  void setDisplay(bool on, Instant now);

  // The menu's rows.
  void choose(MenuAction action, std::int64_t tag, Instant now);
  void pickMinutes(std::int64_t tag, Instant now);
  void pickBattery(std::int64_t percent, Instant now);
  void pickDefault(std::int64_t minutes, Instant now);
  void pickHour(std::int64_t hour, Instant now);
  void pickMinute(std::int64_t minute, Instant now);
  void pickUntil(Instant now);
  void toggleSetting(Setting setting, Instant now);
  void toggleLogin(Instant now);
  void toggleAutoStart(AutoStart source, Instant now);
  // The one-window schedule's editor: a day on or off (0 Monday … 6 Sunday),
  // and the hour or minute of its start or end.
  void toggleScheduleDay(std::int64_t day, Instant now);
  void pickScheduleTime(MenuAction action, std::int64_t value, Instant now);
  // Lists or unlists the application of the row `index` of the menu last built.
  void toggleApplication(std::int64_t index, Instant now);
  // Terminates, then ends the loop.
  void quit(Instant now);
  // The installed applications were read anew: the menu's application rows
  // are built again from them.
  void applicationsChanged(Instant now);

  // The state the menu shows. fresh: the menu is about to open, so the rivals
  // and the login item are read anew; otherwise the last reading serves.
  MenuState menuState(Instant now, bool fresh);
  Snapshot snapshot(Instant now) const;

  // The engine, for reading.
  const Core& core() const { return core_; }
  // What keeps the automatic session running; empty when none runs.
  std::string automatic() const;

 private:
  class Event;
  void refresh(Instant now);
  // Tells wakeAt when the state shown changes by itself next.
  void askWake(Instant now);
  void notifyEnd(Reason reason);
  void say(std::string_view title, std::string_view body);
  bool hotKeySettled() const { return !h_.hotKeySettled || h_.hotKeySettled(); }
  // The hot key is wanted, its registration has its answer, and failed.
  bool hotKeyFailedNow() const;
  // Tells a failure whose answer the launch was waiting for, once it came.
  void tellPendingHotKey();
  void sayHotKeyFailed();
  void launchPending(Instant now);
  // Starts or ends the automatic session as the sources now call for, at the
  // end of every operation.
  void judge(Instant now);
  // A stop by hand: sets aside every source active now, then stops.
  void stopByHand(Instant now);
  // A start by hand takes over the session that runs.
  void startedByHand() { automatic_ = false; }
  // A session that the battery ended holds sources back until it is no
  // longer low.
  void judgeBattery(std::optional<Reason> ended, const Power& power);
  // Drops the sources whose end has settled, and judges again if any went.
  void settleSources(Instant now);
  // The mains source follows the latest power reading and whilePower.
  void readMains(const Power& power, Instant now);
  // The schedule source follows the wall clock, whileSchedule and schedule.
  void readSchedule(Instant now);
  // Turns a source of the controller's own on or off; marks a change shown.
  void follow(SourceKey key, const char* label, bool active, Instant now);
  // What the state text is made of; stateAt adds the rest of the menu.
  MenuState textState(Instant now) const;
  MenuState stateAt(Instant now) const;
  // Moves the picker on once its time has passed, unless the user chose it.
  void movePicker(Instant now);
  struct Shown;
  Shown shownAt(Instant now) const;

  // Where clock times are read.
  const date::time_zone* zone() const { return zone_ ? zone_ : zones_.get(); }

  Prefs& store_;
  Handlers h_;
  const date::time_zone* zone_;
  mutable When::ZoneCache zones_;
  Core core_;
  AutoStartSettings autoStart_;
  // The clock time the picker shows.
  Instant picker_ = 0;
  // The user set the picker's hour or minute and has not started from it yet.
  bool pickerChosen_ = false;
  // Read afresh whenever the menu is about to be shown.
  std::vector<std::string> rivals_;
  bool loginEnabled_ = false;
  // The application rows of the menu last built fresh, which its tags index.
  std::vector<KnownApplication> applications_;
  bool launched_ = false;
  // The sources active now, and whether the running session is the
  // automatic one (else it is the user's).
  ActiveSources sources_;
  bool automatic_ = false;
  // The battery ended a session and still counts as low: no source starts one.
  bool batteryHold_ = false;
  // The latest power reading, and whether the mains source is active by it.
  std::optional<Power> power_;
  bool mainsActive_ = false;
  bool scheduleActive_ = false;
  // The last schedule text that did not read, told once.
  std::string badScheduleTold_;
  bool restPending_ = false;
  bool terminated_ = false;
  // The launch found the hot key's answer pending: tell it when it comes.
  bool tellHotKeyOutcome_ = false;
  // Operations in progress, and whether one of them changed what is shown:
  // the engine may announce a change several times in one operation, and
  // the item and its menu are redrawn once at its end.
  int depth_ = 0;
  bool dirty_ = false;
  // Only time passed since the last drawing.
  bool clockMoved_ = false;
  // The moment last passed to wakeAt.
  std::optional<Instant> wakeAt_;
  // The texts that time moves, as last drawn.
  struct Shown {
    std::string text;
    std::array<std::string, 3> statistics;
    // The settings rows show what the store holds, which others may change.
    std::uint64_t outsideChanges = 0;
    bool operator==(const Shown&) const = default;
  };
  Shown shown_;
};

}  // namespace kr
