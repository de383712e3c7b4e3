#include "linux/app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/applications.h"
#include "app/login_item.h"
#include "app/themed_icons.h"
#include "base/log.h"
#include "base/translation.h"
#include "engine/file_prefs.h"
#include "engine/memory_prefs.h"
#include "linux/os/current_time.h"
#include "linux/x11/bell.h"
#include "services/rivals.h"

namespace kr {
namespace {

constexpr std::uint64_t kCheckIntervalUsec = 10'000'000;
constexpr std::uint64_t kCheckAccuracyUsec = 3'000'000;
// A moment the controller asks for is shown this much late at most.
constexpr std::uint64_t kWakeAccuracyUsec = 50'000;
// A panel that starts with the session has its watcher up well before this.
constexpr std::uint64_t kTrayWaitUsec = 10'000'000;

std::unique_ptr<Prefs> standardStore() {
  const std::filesystem::path dir = FilePrefs::defaultDir();
  if (auto file = FilePrefs::open(dir, std::string(FilePrefs::kAppDomain)))
    return std::make_unique<FilePrefs>(std::move(*file));
  return std::make_unique<MemoryPrefs>();
}

std::unique_ptr<SettingsWatch> watchSettings(sd_event* loop, Prefs& store) {
  auto* file = dynamic_cast<FilePrefs*>(&store);
  return file ? std::make_unique<SettingsWatch>(loop, *file) : nullptr;
}

bool loginEnabled() { return LoginItem::enabled(LoginItem::file()); }

// Other clients' windows can be seen only on an X display of our own; a
// Wayland session hides them even from its XWayland clients.
bool fullscreenVisible() {
  const char* display = std::getenv("DISPLAY");
  return display && *display && !HotKey::waylandSession();
}

bool setLogin(bool enable) {
  const std::filesystem::path entry = LoginItem::file();
  return enable ? LoginItem::enable(entry, LoginItem::currentExecutable())
                : LoginItem::disable(entry);
}

}  // namespace

App::App(sd_event* loop, sd_bus* session, sd_bus* system, const AppIcon::Painting* painting,
         std::unique_ptr<SniRegistration> registration)
    : loop_(loop),
      session_(session),
      system_(system),
      store_(standardStore()),
      autoStart_(*store_),
      settingsWatch_(watchSettings(loop, *store_)),
      // A grant that arrives late, or one that was lost, is taken up by
      // the engine's next look at what it wants. A refusal changes only
      // what is shown; asking again waits for the check.
      assertions_(session, system,
                  {.changed = [this] { controller_.assertionsChanged(currentTime()); },
                   .refused = [this] { controller_.showState(currentTime()); }}),
      notifier_(session),
      controller_(*store_, assertions_, handlers()),
      painting_(painting),
      registration_(std::move(registration)),
      control_(controller_, currentTime),
      // A portal's late answer, or a display connection lost or made again,
      // redraws.
      hot_(loop, xcb_, session, [this] { controller_.hotKeyChanged(currentTime()); }) {}

App::~App() {
  // Callers from outside go first, then the hot key's reports (hot_ is the
  // last member, so the first to go).
  controlServer_.reset();
}

TrayController::Handlers App::handlers() {
  return {
      .redraw =
          [this](Look look, const std::string& text) {
            if (item_) item_->show(look, text);
          },
      .refreshMenu =
          [this] {
            if (item_) item_->refreshMenu();
          },
      .notify = [this](std::string_view title,
                       std::string_view body) { notifier_.post(title, body); },
      .askPermission =
          [this](std::function<void()> answered) { notifier_.askPermission(std::move(answered)); },
      .setHotKey = [this](bool on) { hot_.set(on); },
      .hotKeyOk = [this] { return hot_.ok(); },
      .hotKeySettled = [this] { return hot_.settled(); },
      .hotKeyViaPortal = [this] { return hot_.viaPortal(); },
      .hotKeyAction = &HotKey::action,
      .readPower = [this] { return power_.read(); },
      .rivals = [] { return Others::running(); },
      .loginEnabled = loginEnabled,
      .setLogin = setLogin,
      .beep = [this] { beep(xcb_); },
      // Fails only on a loop that has ended already.
      .quit = [this] { static_cast<void>(sd_event_exit(loop_, 0)); },
      .changed =
          [this] {
            if (controlServer_) controlServer_->changed();
            // An operation may have turned a source's setting on or off;
            // that is taken up once the controller is done.
            if (!settingsEdited_ && !terminated_) {
              sd_event_source* s = nullptr;
              if (sd_event_add_defer(loop_, &s, &App::onSettingsEdited, this) >= 0)
                settingsEdited_.reset(s);
            }
          },
      .now = currentTime,
      .applications =
          [this](const std::vector<std::string>& listed) {
            return applications_ ? applications_->applications(listed)
                                 : std::vector<KnownApplication>{};
          },
      .fullscreenAvailable = fullscreenVisible(),
      // Known only while the source is on; without a system bus, never.
      .remoteAvailable = [this] { return system_ && (!remote_ || remote_->available()); },
      .wakeAt = [this](std::optional<Instant> at) { wakeAt(at); },
  };
}

void App::wakeAt(std::optional<Instant> at) {
  if (!at) {
    wake_.reset();
    return;
  }
  wakeTarget_ = *at;
  // The loop's timers run on the monotonic clock; the controller's moment
  // is a wall-clock one, so it becomes a delay from now.
  const double delay = std::max(0.0, *at - currentTime());
  const auto usec = static_cast<std::uint64_t>(std::ceil(delay * 1e6));
  if (wake_ && sd_event_source_set_time_relative(wake_.get(), usec) >= 0 &&
      sd_event_source_set_enabled(wake_.get(), SD_EVENT_ONESHOT) >= 0)
    return;
  wake_.reset();
  sd_event_source* s = nullptr;
  // Without the timer the next check shows it.
  if (const int r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, usec, kWakeAccuracyUsec,
                                               &App::onWake, this);
      r < 0) {
    if (!wakeFailed_) log::warning(r, "cannot schedule the next change of the state shown");
    wakeFailed_ = true;
    return;
  }
  wakeFailed_ = false;
  wake_.reset(s);
}

int App::onWake(sd_event_source*, std::uint64_t, void* self) {
  App& app = *static_cast<App*>(self);
  const Instant now = currentTime();
  // The two clocks need not run at quite the same pace: a wake that comes
  // early by the wall clock waits for the rest.
  if (now < app.wakeTarget_) {
    app.wakeAt(app.wakeTarget_);
    return 0;
  }
  app.controller_.showState(now);
  return 0;
}

void App::applicationDidFinishLaunching() {
  // The tray item first (its registration may have gone out already): the
  // registration is on its way to the host while the rest is set up. The host's first call is
  // answered once the loop runs, after all of this, so the glyphs are in place by then.
  item_ = std::make_unique<StatusItem>(
      session_, std::string(), painting_,
      StatusItem::Handlers{
          .activate = [this] { controller_.toggle(currentTime()); },
          .state =
              [this](bool fresh) {
                if (fresh) readOthers();
                MenuState state = controller_.menuState(currentTime(), fresh);
                if (others_) state.others = byProgram(others_->holds());
                return state;
              },
          .chosen = [this](MenuAction action,
                           std::int64_t tag) { controller_.choose(action, tag, currentTime()); },
      },
      std::move(registration_));
  const std::filesystem::path themeRoot = userIconThemeRoot();
  installStatusIcons(themeRoot);
  item_->setIconThemePath(themeRoot.string());
  item_->whenNoTray(loop_, kTrayWaitUsec, [this] { controller_.trayMissing(); });
  // Redraw on every change; the hot key toggles.
  controller_.launch(currentTime());
  syncSources();
  // Sleep, wake and launches of other applications.
  sleep_ = std::make_unique<SleepWatch>(
      system_,
      SleepWatch::Handlers{.willSleep = [this] { willSleep(); }, .didRuro = [this] { didRuro(); }});
  // The processes and units it sees go to the watch of whileApps, made next.
  LaunchWatch::Handlers seen{
      .launched =
          [this](const std::vector<std::string>& ids) {
            controller_.appLaunched(ids, currentTime());
          },
      .started =
          [this](const std::vector<long>& pids) {
            if (applications_) applications_->started(pids);
          },
      .appUnit =
          [this](std::string_view unit) {
            if (applications_) applications_->unitAppeared(unit);
          },
  };
  launches_ = std::make_unique<LaunchWatch>(session_, std::move(seen));
  watchApplications();
  // Other processes may control the application from now on.
  controlServer_ = std::make_unique<ControlServer>(session_, control_);
  // The periodic check. Without it a session would never end: no check, no
  // application.
  timer_ = std::make_unique<PeriodicTimer>(
      loop_, kCheckIntervalUsec, kCheckAccuracyUsec, [this] { tick(); },
      [this](int r) {
        log::warning(r, "the periodic check cannot be scheduled; quitting");
        static_cast<void>(sd_event_exit(loop_, kCannotGoOn));
      });
  // The rest follows on the loop, once it has nothing more urgent to do:
  // the host's first calls are answered first and the icon shows while the
  // rivals are looked for. An event that comes sooner has the controller run
  // them first.
  sd_event_source* s = nullptr;
  if (sd_event_add_defer(loop_, &s, &App::onLaunchRest, this) >= 0) {
    launchRest_.reset(s);
    // At normal priority it still runs once, only sooner; a defer source
    // is one-shot from the start.
    static_cast<void>(sd_event_source_set_priority(s, SD_EVENT_PRIORITY_IDLE));
    static_cast<void>(sd_event_source_set_enabled(s, SD_EVENT_ONESHOT));
  } else {
    controller_.finishLaunching(currentTime(), power_.read());
  }
}

int App::onLaunchRest(sd_event_source*, void* self) {
  App& app = *static_cast<App*>(self);
  app.launchRest_.reset();
  if (app.launches_) app.launches_->begin();
  app.controller_.finishLaunching(currentTime(), app.power_.read());
  return 0;
}

void App::applicationWillTerminate() {
  launchRest_.reset();
  // Sources say nothing more; the session stops as any session does.
  terminated_ = true;
  settingsEdited_.reset();
  fullscreen_.reset();
  media_.reset();
  remote_.reset();
  network_.reset();
  processor_.reset();
  applications_.reset();
  controller_.terminate(currentTime());
}

void App::quit() {
  applicationWillTerminate();
  // Fails only on a loop that has ended already.
  static_cast<void>(sd_event_exit(loop_, 0));
}

void App::readOthers() {
  if (others_ && others_->gathering()) return;
  if (!others_)
    others_ = std::make_unique<OtherHolds>(loop_, session_, system_, std::string(), [this] {
      if (item_) item_->refreshMenu();
    });
  others_->gather();
}

void App::systemBusChanged(sd_bus* system) {
  system_ = system;
  // Its calls went on the old bus; the next opening asks the new one.
  others_.reset();
  if (sleep_) sleep_->setBus(system);
  // The sessions are followed anew on the new bus, at once.
  if (remote_) {
    const bool was = remote_->remote();
    remote_.reset();
    if (was) controller_.sourceEnded({.kind = SourceKind::remote}, currentTime());
    syncSources();
  }
  assertions_.setSystemBus(system);
  controller_.assertionsChanged(currentTime());
}

void App::tick() {
  const Instant now = currentTime();
  // The settings folder, if it was missing or its watch lost, is watched again.
  if (settingsWatch_) settingsWatch_->check();
  // A sleep nobody announced: the wake check covers the periodic one.
  const bool woke = sleep_ && sleep_->sleptUnnoticed();
  if (woke)
    controller_.didRuro(now, power_.read());
  else
    controller_.tick(now, power_.read());
  checkActivity(now, woke);
  syncApplications();
  if (launches_) launches_->check();
  // A hot key whose display went away is grabbed again once it is back.
  hot_.check();
  // A display connection lost is made again; settings edited elsewhere
  // take effect.
  if (fullscreen_ && !fullscreen_->connected()) fullscreen_.reset();
  syncSources();
}

void App::syncSources() {
  // While a source reports, its watch is not ended under it: the next
  // operation or check does it.
  if (reporting_ || terminated_) return;
  // Each watch reports with the current time; the controller alone decides.
  const auto reporter = [this](SourceKind kind, const char* label) {
    return [this, kind, label](bool active) {
      reporting_ = true;
      if (active)
        controller_.sourceActive({.kind = kind}, label, currentTime());
      else
        controller_.sourceEnded({.kind = kind}, currentTime());
      reporting_ = false;
    };
  };
  // Where other clients' windows cannot be seen, the setting does nothing.
  const bool fullscreen = store_->boolForKey("whileFullscreen") && !HotKey::waylandSession();
  if (fullscreen && !fullscreen_) {
    fullscreen_ = std::make_unique<FullscreenWatch>(
        loop_, xcb_, reporter(SourceKind::fullscreen, trc("自動の理由", "全画面")));
    const int r = fullscreen_->failure();
    if (r < 0 && !fullscreenFailed_) log::warning(r, "cannot follow full-screen windows");
    fullscreenFailed_ = r < 0;
  } else if (!fullscreen && fullscreen_) {
    const bool was = fullscreen_->fullscreen();
    fullscreen_.reset();
    if (was) controller_.sourceEnded({.kind = SourceKind::fullscreen}, currentTime());
  }
  const bool remote = autoStart_.whileRemote() && system_;
  if (remote && !remote_) {
    remote_ = std::make_unique<RemoteLoginWatch>(
        system_, reporter(SourceKind::remote, trc("自動の理由", "遠隔ログイン")));
  } else if (!remote && remote_) {
    const bool was = remote_->remote();
    remote_.reset();
    if (was) controller_.sourceEnded({.kind = SourceKind::remote}, currentTime());
  }
  const bool media = store_->boolForKey("whileMedia") && session_;
  if (media && !media_) {
    media_ = std::make_unique<MediaWatch>(session_,
                                          reporter(SourceKind::media, trc("自動の理由", "再生中")));
  } else if (!media && media_) {
    const bool was = media_->playing();
    media_.reset();
    if (was) controller_.sourceEnded({.kind = SourceKind::media}, currentTime());
  }
}

void App::checkActivity(Instant now, bool woke) {
  if (terminated_) return;
  const Prefs::ReadBatch batch(*store_);
  // A source that is off keeps no file open and reads nothing.
  const auto follow = [&](auto& source, bool on, SourceKind kind, const char* label,
                          const auto& measure) {
    if (!on) {
      if (source && source->active()) controller_.sourceEnded({.kind = kind}, now);
      source.reset();
      return;
    }
    if (!source) source = std::make_unique<typename std::decay_t<decltype(source)>::element_type>();
    if (woke) source->restart();
    if (const std::optional<bool> edge = measure(*source); edge) {
      if (*edge)
        controller_.sourceActive({.kind = kind}, label, now);
      else
        controller_.sourceEnded({.kind = kind}, now);
    }
  };
  const std::int64_t rate = autoStart_.networkRate();
  follow(network_, autoStart_.whileNetwork(), SourceKind::network, trc("自動の理由", "通信中"),
         [&](NetworkActivity& n) { return n.check(now, rate); });
  const std::int64_t percent = autoStart_.busyPercent();
  follow(processor_, autoStart_.whileBusy(), SourceKind::processor, trc("自動の理由", "高負荷"),
         [&](ProcessorActivity& p) { return p.check(percent); });
}

void App::watchApplications() {
  applications_ = std::make_unique<ApplicationWatch>(
      loop_, ApplicationWatch::Handlers{
                 .active =
                     [this](SourceKey key, const std::string& label) {
                       controller_.sourceActive(key, label, currentTime());
                     },
                 .ended = [this](SourceKey key) { controller_.sourceEnded(key, currentTime()); },
                 .lookForStarts =
                     [this] {
                       if (launches_) launches_->check();
                     },
                 .installed = [this] { controller_.applicationsChanged(currentTime()); },
             });
  syncApplications();
}

void App::syncApplications() {
  if (applications_ && !terminated_)
    applications_->follow(parseApplicationIds(store_->stringForKey("whileApps")));
}

int App::onSettingsEdited(sd_event_source*, void* self) {
  App& app = *static_cast<App*>(self);
  app.settingsEdited_.reset();
  app.syncSources();
  app.syncApplications();
  return 0;
}

void App::didRuro() {
  // The time asleep is no measure of activity.
  if (network_) network_->restart();
  if (processor_) processor_->restart();
  controller_.didRuro(currentTime(), power_.read());
}

void App::willSleep() { controller_.willSleep(currentTime()); }

}  // namespace kr
