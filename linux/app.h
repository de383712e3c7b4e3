#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "app/activity_meter.h"
#include "app/auto_start.h"
#include "app/controller.h"
#include "app/tray_control.h"
#include "artwork/painting.h"
#include "base/time.h"
#include "engine/prefs.h"
#include "linux/bus/bus.h"
#include "linux/control/control_server.h"
#include "linux/inhibit/desktop_assertions.h"
#include "linux/inhibit/other_holds.h"
#include "linux/os/event_loop.h"
#include "linux/os/periodic_timer.h"
#include "linux/shortcut/hotkey.h"
#include "linux/tray/notifier.h"
#include "linux/tray/sni_registration.h"
#include "linux/tray/status_item.h"
#include "linux/watch/application_watch.h"
#include "linux/watch/fullscreen_watch.h"
#include "linux/watch/launch_watch.h"
#include "linux/watch/media_watch.h"
#include "linux/watch/remote_login_watch.h"
#include "linux/watch/settings_watch.h"
#include "linux/watch/sleep_watch.h"
#include "linux/x11/xcb.h"
#include "services/power_supplies.h"

namespace kr {

// The tray application on a Linux desktop: the tray item, the hot key, the
// periodic timer, sleep and launch watching and notifications, wired to the
// controller. It turns the desktop's events into controller calls with the
// current time, and the controller's output into bus calls. Every callback
// it installs is owned by one of its members, so none can run once it is gone.
class App {
 public:
  // What the event loop ends with when the application cannot go on (it
  // has said why). Quitting ends it with 0, and sd-bus ends it with 1
  // (EXIT_FAILURE) when the session bus closes at logout, an ordinary end.
  static constexpr int kCannotGoOn = 70;

  // The buses are attached to `loop`; `system` may be null. `painting`
  // draws the tray's bitmaps (null: the tray offers only its themed icon).
  // All must outlive the App. `registration`, when given, is the tray
  // item's registration already sent on `session`, so that the tray host
  // hears of the item while the App is still being set up.
  App(sd_event* loop, sd_bus* session, sd_bus* system, const AppIcon::Painting* painting,
      std::unique_ptr<SniRegistration> registration = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Once, when the loop is up. The launch sequence's later steps (the start
  // at launch, the first drawing and the launch notifications) run from the
  // loop as soon as it is idle, or before the first event that comes sooner.
  void applicationDidFinishLaunching();
  // Once, before the process ends (later calls do nothing).
  void applicationWillTerminate();
  // Terminates and ends the loop: the menu's quit row, SIGTERM, SIGINT.
  void quit();

  // The desktop's events.
  void tick();
  // The system bus was lost (null) or opened anew.
  void systemBusChanged(sd_bus* system);
  void didRuro();
  void willSleep();
  // Creates the watches of the sources whose settings are on and ends the
  // others, so that a source that is off costs nothing.
  void syncSources();

  TrayController& controller() { return controller_; }

 private:
  static int onLaunchRest(sd_event_source* s, void* self);
  // The applications of whileApps: followed from the launch on, the list
  // taken up again at each check and after each operation.
  void watchApplications();
  void syncApplications();
  // The network and processor sources, measured at each check while their
  // settings are on; `woke`: time passed unseen since the last check.
  void checkActivity(Instant now, bool woke);
  static int onSettingsEdited(sd_event_source* s, void* self);
  // Shows the state again at `at` (wall-clock seconds), once.
  void wakeAt(std::optional<Instant> at);
  static int onWake(sd_event_source* s, std::uint64_t usec, void* self);
  TrayController::Handlers handlers();
  // The menu opens: what other programs hold is read anew, and the menu
  // follows the answers as they come.
  void readOthers();

  sd_event* loop_;
  sd_bus* session_;
  sd_bus* system_;
  // Loaded when the shortcut, the full-screen watch or the bell first goes
  // to an X server; outlives all three.
  XcbLibrary xcb_;
  std::unique_ptr<Prefs> store_;
  AutoStartSettings autoStart_;
  // Spares a file store a look at the disk at every read.
  std::unique_ptr<SettingsWatch> settingsWatch_;
  DesktopAssertions assertions_;
  Notifier notifier_;
  // Kept for the application's life: a check reads only what can change.
  PowerSupplies power_;
  TrayController controller_;

  // Handed to the tray item when it is made.
  const AppIcon::Painting* painting_;
  std::unique_ptr<SniRegistration> registration_;
  std::unique_ptr<StatusItem> item_;
  std::unique_ptr<PeriodicTimer> timer_;
  EventSource launchRest_;
  std::unique_ptr<SleepWatch> sleep_;
  std::unique_ptr<LaunchWatch> launches_;
  // The sources that settings turn on; each exists only while its setting is.
  std::unique_ptr<FullscreenWatch> fullscreen_;
  // Made anew at every check while it fails: told once until it works.
  bool fullscreenFailed_ = false;
  std::unique_ptr<MediaWatch> media_;
  std::unique_ptr<RemoteLoginWatch> remote_;
  std::unique_ptr<NetworkActivity> network_;
  std::unique_ptr<ProcessorActivity> processor_;
  // A source is reporting: its watch must not be ended under it.
  bool reporting_ = false;
  bool terminated_ = false;
  std::unique_ptr<ApplicationWatch> applications_;
  // Settings an operation may have changed are taken up once the
  // controller is done with it.
  EventSource settingsEdited_;
  // The one moment the controller asked to be woken at, if any.
  EventSource wake_;
  // Asked for at every change: told once until a timer is set again.
  bool wakeFailed_ = false;
  // The moment it was asked for, by the wall clock.
  Instant wakeTarget_ = 0;
  // What other programs hold: read when the menu opens, and only then.
  std::unique_ptr<OtherHolds> others_;
  // Control from other processes.
  TrayControl control_;
  std::unique_ptr<ControlServer> controlServer_;
  // Last, so the first to go: its reports never reach what is gone.
  HotKey hot_;
};

}  // namespace kr
