#include "linux/app.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux/beep.h"
#include "linux/icon_install.h"
#include "app/login_item.h"
#include "engine/memory_prefs.h"
#include "app/fmt.h"
#include "engine/file_prefs.h"
#include "services/others.h"
#include "services/power.h"

namespace kr {
namespace {

constexpr std::uint64_t kCheckIntervalUsec = 10'000'000;
constexpr std::uint64_t kCheckAccuracyUsec = 3'000'000;

Instant currentTime() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<Prefs> standardStore() {
  const std::filesystem::path dir = FilePrefs::defaultDir();
  if (auto file = FilePrefs::open(dir, std::string(FilePrefs::kAppDomain)))
    return std::make_unique<FilePrefs>(std::move(*file));
  return std::make_unique<MemoryPrefs>();
}

// Whether two states give the same menu, apart from the state text, which
// the caller compares (it follows the clock).
bool sameMenu(const MenuState& a, const MenuState& b) {
  return a.session == b.session && a.failed == b.failed && a.displayHeld == b.displayHeld &&
         a.look == b.look && a.display == b.display && a.startAtLaunch == b.startAtLaunch &&
         a.startOnRuro == b.startOnRuro && a.hotkey == b.hotkey &&
         a.batteryLimit == b.batteryLimit && a.defaultMinutes == b.defaultMinutes &&
         a.hotkeyOk == b.hotkeyOk && a.loginEnabled == b.loginEnabled && a.rivals == b.rivals &&
         a.statCount == b.statCount && a.picker == b.picker &&
         Fmt::total(a.statTotal) == Fmt::total(b.statTotal) &&
         Fmt::total(a.statLongest) == Fmt::total(b.statLongest);
}

}  // namespace

App::App(sd_event* loop, sd_bus* session, sd_bus* system)
    : loop_(loop),
      session_(session),
      system_(system),
      store_(standardStore()),
      assertions_(session, system),
      core_(*store_, assertions_),
      hot_(loop, session),
      picker_(currentTime()),
      notifier_(session) {}

App::~App() {
  // The hot key's action is shared by the process; it must not point here.
  HotKey::action = nullptr;
  hot_.onChange = nullptr;
  core_.onChange = nullptr;
  controlServer_.reset();
}

void App::applicationDidFinishLaunching() {
  // 1. The tray item, with its glyphs where the host looks for them.
  const std::filesystem::path themeRoot = userIconThemeRoot();
  installStatusIcons(themeRoot);
  item_ = std::make_unique<StatusItem>(
      session_, themeRoot.string(),
      StatusItem::Handlers{
          .activate = [this] { toggle(); },
          .state = [this](bool fresh) { return menuState(fresh); },
          .chosen = [this](MenuAction action, std::int64_t tag) { choose(action, tag); },
      });
  // 2.-4. Redraw on every change; the hot key toggles.
  core_.onChange = [this] { refresh(); };
  HotKey::action = [this] {
    launchNow();
    core_.toggle(currentTime());
  };
  hot_.onChange = [this] { hotKeyChanged(); };
  hot_.set(core_.hotkey());
  // 5. Sleep, wake and launches of other applications.
  sleep_ = std::make_unique<SleepWatch>(
      system_, SleepWatch::Handlers{.willSleep = [this] { willSleep(); },
                                    .didRuro = [this] { didRuro(); }});
  launches_ = std::make_unique<LaunchWatch>(
      session_, [this](const std::vector<std::string>& ids) { appLaunched(ids); });
  // Other processes may control the application from now on.
  controlServer_ = std::make_unique<ControlServer>(session_, control_);
  // 6. The periodic check.
  timer_ = std::make_unique<PeriodicTimer>(loop_, kCheckIntervalUsec, kCheckAccuracyUsec,
                                           [this] { tick(); });
  // 7.-10. follow on the loop, once it has nothing more urgent to do: the
  // tray item's registration, which answers to the bus, goes out first and
  // the icon shows while the rivals are looked for.
  sd_event_source* s = nullptr;
  if (sd_event_add_defer(loop_, &s, &App::onLaunchRest, this) >= 0) {
    launchRest_.reset(s);
    sd_event_source_set_priority(s, SD_EVENT_PRIORITY_IDLE);
    sd_event_source_set_enabled(s, SD_EVENT_ONESHOT);
  } else {
    finishLaunching();
  }
}

int App::onLaunchRest(sd_event_source*, void* self) {
  static_cast<App*>(self)->launchNow();
  return 0;
}

void App::launchNow() {
  // Whatever comes first, the idle loop or an event, ends the launch.
  if (!launchRest_) return;
  launchRest_.reset();
  finishLaunching();
}

void App::finishLaunching() {
  // 7.-8. The start at launch, and the first drawing.
  core_.launch(Power::read(), currentTime());
  refresh();
  // 9. What to tell the user once notifications may be shown.
  std::vector<std::string> rivals = Others::running();
  // The portal answers later: a pending answer is told once it comes.
  const bool hotKeyFailed = core_.hotkey() && hot_.settled() && !hot_.ok();
  const bool hotKeyPending = core_.hotkey() && !hot_.settled();
  rivals_ = rivals;
  loginEnabled_ = LoginItem::enabled(LoginItem::file());
  // 10. The rival warning first, then the hot key.
  notifier_.askPermission([this, names = std::move(rivals), hotKeyFailed, hotKeyPending] {
    if (!names.empty()) {
      std::string body;
      for (const std::string& name : names) {
        if (!body.empty()) body += "・";
        body += name;
      }
      say("二重", body);
    }
    if (hotKeyFailed) {
      sayHotKeyFailed();
    } else if (hotKeyPending) {
      tellHotKeyOutcome_ = true;
      if (hot_.settled()) hotKeyChanged();
    }
  });
}

void App::sayHotKeyFailed() {
  if (hot_.viaPortal())
    say("⌃⌥⌘W は使えません",
        "このデスクトップは全体のショートカットを受け付けません。"
        "キーボードの設定で kavunaruro --toggle を割り当ててください");
  else
    say("⌃⌥⌘W は使えません", "ほかのアプリが使っています");
}

// The portal answered, or the X connection was lost or made again.
void App::hotKeyChanged() {
  if (tellHotKeyOutcome_ && hot_.settled()) {
    tellHotKeyOutcome_ = false;
    if (core_.hotkey() && !hot_.ok()) sayHotKeyFailed();
  }
  refresh();
}

void App::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  launchRest_.reset();  // no start at launch on the way out
  core_.stop(currentTime(), Reason::user);
}

void App::tick() {
  // One look at the settings file serves the whole check and its redraw.
  const Prefs::ReadBatch batch(*store_);
  launchNow();
  // A sleep nobody announced: the wake check covers the periodic one.
  if (sleep_ && sleep_->sleptUnnoticed()) {
    didRuro();
  } else {
    const Power power = Power::read();
    if (const auto reason = core_.tick(currentTime(), power)) notify(*reason);
    refresh();
  }
  if (launches_) launches_->check();
  hot_.check();
}

void App::didRuro() {
  const Prefs::ReadBatch batch(*store_);
  launchNow();
  const Power power = Power::read();
  if (const auto reason = core_.didRuro(currentTime(), power)) notify(*reason);
  refresh();
}

void App::willSleep() {
  launchNow();
  core_.willSleep(currentTime());
}

void App::appLaunched(const std::vector<std::string>& identifiers) {
  launchNow();
  for (const std::string& name : Others::names(identifiers)) say("二重", name);
}

void App::notify(Reason reason) {
  if (reason == Reason::battery)
    say("眠れる", "電池 " + std::to_string(core_.batteryLimit()) + "%");
  else
    say("眠れる", "時間切れ");
}

void App::say(std::string_view title, std::string_view body) { notifier_.post(title, body); }

void App::refresh() {
  if (controlServer_) controlServer_->changed();
  if (!item_) return;
  const MenuState state = menuState(false);
  std::string text = stateText(state);
  item_->show(core_.look(), text);
  if (shown_ && text == shownText_ && sameMenu(*shown_, state)) return;
  shown_ = state;
  shownText_ = std::move(text);
  item_->refreshMenu();
}

MenuState App::menuState(bool fresh) {
  const Instant now = currentTime();
  if (fresh) {
    rivals_ = Others::running();
    loginEnabled_ = LoginItem::enabled(LoginItem::file());
  }
  // A value the user chose stays until it is used or has passed.
  if (pickerChosen_ && picker_ <= now) pickerChosen_ = false;
  picker_ = pickerKeepingChoice(picker_, pickerChosen_, core_.session(), now);
  MenuState s;
  s.now = now;
  s.session = core_.session();
  s.failed = core_.failed();
  s.displayHeld = core_.keeper().display();
  s.look = core_.look();
  s.display = core_.display();
  s.startAtLaunch = core_.startAtLaunch();
  s.startOnRuro = core_.startOnRuro();
  s.hotkey = core_.hotkey();
  s.batteryLimit = core_.batteryLimit();
  s.defaultMinutes = core_.defaultMinutes();
  s.hotkeyOk = hot_.ok();
  s.loginEnabled = loginEnabled_;
  s.rivals = rivals_;
  s.statTotal = core_.stats().total();
  s.statCount = core_.stats().count();
  s.statLongest = core_.stats().longest();
  s.picker = picker_;
  return s;
}

void App::choose(MenuAction action, std::int64_t tag) {
  launchNow();
  switch (action) {
    case MenuAction::none: return;
    case MenuAction::toggle: toggle(); break;
    case MenuAction::pickMinutes: pickMinutes(tag); break;
    case MenuAction::extend: extend(tag); break;
    case MenuAction::toggleDisplay: toggleDisplay(); break;
    case MenuAction::pickBattery: pickBattery(tag); break;
    case MenuAction::pickDefault: pickDefault(tag); break;
    case MenuAction::pickUntil: pickUntil(); break;
    case MenuAction::pickHour: pickHour(tag); break;
    case MenuAction::pickMinute: pickMinute(tag); break;
    case MenuAction::toggleSetting: toggleSetting(tag); break;
    case MenuAction::toggleLogin: toggleLogin(); break;
    case MenuAction::quit: quit(); return;
  }
  // Settings change no engine state, so no redraw follows them; the exported
  // menu must still show them to hosts that do not ask before showing it.
  if (item_) item_->refreshMenu();
}

void App::toggle() {
  launchNow();
  core_.toggle(currentTime());
}

void App::pickMinutes(std::int64_t tag) {
  core_.start(tag == 0 ? std::nullopt : std::optional<std::int64_t>(tag), currentTime());
}

void App::extend(std::int64_t tag) { core_.extend(tag, currentTime()); }

void App::toggleDisplay() { core_.setDisplay(!core_.display()); }

void App::pickBattery(std::int64_t tag) { core_.setBatteryLimit(tag); }

void App::pickDefault(std::int64_t tag) { core_.setDefaultMinutes(tag); }

void App::pickUntil() {
  const Instant now = currentTime();
  core_.startUntil(untilTarget(picker_, now), now);
  pickerChosen_ = false;
}

void App::startUntil(Instant end) {
  launchNow();
  core_.startUntil(end, currentTime());
}

void App::pickHour(std::int64_t hour) { choosePicker(MenuAction::pickHour, hour); }

void App::pickMinute(std::int64_t minute) { choosePicker(MenuAction::pickMinute, minute); }

void App::choosePicker(MenuAction action, std::int64_t tag) {
  // The picker moves to the next time the clock shows the choice, so that
  // the next opening of the menu does not take it for a stale value.
  const bool valid = tag >= 0 && tag <= (action == MenuAction::pickHour ? 23 : 59);
  if (!valid) return;
  picker_ = pickerChosen(picker_, action, tag, currentTime());
  pickerChosen_ = true;
}

void App::toggleSetting(std::int64_t tag) {
  switch (tag) {
    case 1: core_.setStartAtLaunch(!core_.startAtLaunch()); break;
    case 2: core_.setStartOnRuro(!core_.startOnRuro()); break;
    case 3:
      core_.setHotkey(!core_.hotkey());
      hot_.set(core_.hotkey());
      break;
    default: break;
  }
}

void App::toggleLogin() {
  const std::filesystem::path entry = LoginItem::file();
  const bool done = LoginItem::enabled(entry)
                        ? LoginItem::disable(entry)
                        : LoginItem::enable(entry, LoginItem::currentExecutable());
  if (!done) beep();
  loginEnabled_ = LoginItem::enabled(entry);
}

void App::quit() {
  applicationWillTerminate();
  sd_event_exit(loop_, 0);
}

}  // namespace kr
