#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "linux/launch_watch.h"
#include "linux/notifier.h"
#include "linux/periodic_timer.h"
#include "linux/sleep_watch.h"
#include "linux/status_item.h"
#include "app/menu.h"
#include "engine/core.h"
#include "engine/enums.h"
#include "engine/prefs.h"
#include "base/time.h"
#include "linux/desktop_assertions.h"
#include "linux/hotkey.h"
#include "linux/app_control.h"
#include "linux/control_server.h"

namespace kr {

// The tray application: owns the engine, the hot key, the tray item, the
// periodic timer and the clock-time picker, and turns the desktop's events
// into engine calls. Every callback it installs is owned by one of its
// members, so none can run once it is gone.
class App {
 public:
  // The buses are attached to `loop`; `system` may be null. All three must
  // outlive the App.
  App(sd_event* loop, sd_bus* session, sd_bus* system);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Once, when the loop is up. The launch sequence's later steps (the start
  // at launch, the first drawing and the launch notifications) run from the
  // loop as soon as it is idle.
  void applicationDidFinishLaunching();
  // Once, before the process ends (later calls do nothing).
  void applicationWillTerminate();

  void tick();
  void didRuro();
  void willSleep();
  // The identifiers of what was just launched.
  void appLaunched(const std::vector<std::string>& identifiers);
  void notify(Reason reason);
  void say(std::string_view title, std::string_view body);

  // The tray item and its menu.
  void refresh();
  MenuState menuState(bool fresh);
  void choose(MenuAction action, std::int64_t tag);

  void toggle();
  void pickMinutes(std::int64_t tag);
  void extend(std::int64_t tag);
  void toggleDisplay();
  void pickBattery(std::int64_t tag);
  void pickDefault(std::int64_t tag);
  void pickUntil();
  // A session until a given instant, for callers outside the menu.
  void startUntil(Instant end);
  void pickHour(std::int64_t hour);
  void pickMinute(std::int64_t minute);
  void toggleSetting(std::int64_t tag);
  void toggleLogin();
  void quit();

 private:
  static int onLaunchRest(sd_event_source* s, void* self);
  void launchNow();
  void finishLaunching();
  void choosePicker(MenuAction action, std::int64_t tag);
  void hotKeyChanged();
  void sayHotKeyFailed();

  sd_event* loop_;
  sd_bus* session_;
  sd_bus* system_;
  std::unique_ptr<Prefs> store_;
  DesktopAssertions assertions_;

  Core core_;
  HotKey hot_;
  std::unique_ptr<StatusItem> item_;
  std::unique_ptr<PeriodicTimer> timer_;
  EventSource launchRest_;
  Instant picker_;
  // The user set the picker's hour or minute and has not started from it yet.
  bool pickerChosen_ = false;

  std::unique_ptr<SleepWatch> sleep_;
  std::unique_ptr<LaunchWatch> launches_;
  Notifier notifier_;

  // Read afresh whenever the menu is about to be shown.
  std::vector<std::string> rivals_;
  bool loginEnabled_ = false;
  // What the exported menu was last built from.
  std::optional<MenuState> shown_;
  std::string shownText_;
  bool terminated_ = false;
  // The launch found the portal's answer pending: tell the outcome when it comes.
  bool tellHotKeyOutcome_ = false;

  // Control from other processes; gone before the rest of the App.
  AppControl control_{*this};
  std::unique_ptr<ControlServer> controlServer_;
};

}  // namespace kr
