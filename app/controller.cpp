#include "app/controller.h"

#include <algorithm>
#include <utility>

#include "app/schedule.h"
#include "base/joined.h"
#include "base/log.h"
#include "base/translation.h"
#include "services/rivals.h"

namespace kr {

namespace {

constexpr SourceKey kMains{SourceKind::mains, 0};
constexpr SourceKey kSchedule{SourceKind::schedule, 0};

}  // namespace

Notice endNotice(Reason reason, std::int64_t batteryLimit) {
  // TRANSLATORS: the notification when a session ends: the title "眠れる", the body why.
  if (reason == Reason::battery)
    return {tr("眠れる"), trf(tr("電池 %1$s%%"), {std::to_string(batteryLimit)})};
  return {tr("眠れる"), tr("時間切れ")};
}

// One operation from outside. The outermost one finishes a pending launch
// first and, at its end, redraws once if anything it did changed what is shown.
class TrayController::Event {
 public:
  Event(TrayController& c, Instant now) : c_(c), batch_(c.store_), now_(now) {
    if (c_.depth_++ != 0) return;
    c_.launchPending(now);
    // An end that settled since the last operation (its wake may not have
    // come yet) counts before the operation's own edges.
    c_.settleSources(now);
  }
  ~Event() {
    if (--c_.depth_ != 0) return;
    // The schedule's edges are judged at every operation's time, the
    // periodic check's among them: it has no timer of its own.
    c_.readSchedule(now_);
    c_.judge(now_);
    if (c_.dirty_ || c_.clockMoved_) c_.refresh(now_);
    c_.askWake(now_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // The operation shows what it did even when the engine announced nothing.
  void redraw() { c_.dirty_ = true; }
  // Only time passed: the texts that show it may have moved.
  void clockMoved() { c_.clockMoved_ = true; }

 private:
  TrayController& c_;
  // One look at the settings file serves the whole operation and its redraw.
  const Prefs::ReadBatch batch_;
  Instant now_;
};

TrayController::TrayController(Prefs& store, AssertionService& assertions, Handlers handlers,
                               const date::time_zone* zone)
    : store_(store),
      h_(std::move(handlers)),
      zone_(zone),
      // Every change of the engine is shown. Within an operation it waits
      // for the operation's end; the engine only announces changes from
      // inside one, so never while this object is being destroyed.
      core_(store, assertions, [this] { dirty_ = true; }),
      autoStart_(store) {}

TrayController::~TrayController() {
  if (h_.hotKeyAction) *h_.hotKeyAction = nullptr;
}

void TrayController::launch(Instant now) {
  if (launched_ || terminated_) return;
  launched_ = true;
  restPending_ = true;
  // Moved to a full hour when first shown: the zone's lookup waits until then.
  picker_ = now;
  if (h_.hotKeyAction)
    *h_.hotKeyAction = [this] {
      if (h_.now) hotKeyPressed(h_.now());
    };
  if (h_.setHotKey) h_.setHotKey(core_.hotkey());
}

void TrayController::launchPending(Instant now) {
  if (restPending_) finishLaunching(now, h_.readPower ? h_.readPower() : Power{});
}

void TrayController::finishLaunching(Instant now, const Power& power) {
  if (!restPending_ || terminated_) return;
  restPending_ = false;
  {
    // The start at launch, then the first drawing, before the slower look
    // for rivals.
    Event event(*this, now);
    event.redraw();
    core_.launch(power, now);
    readMains(power, now);
  }
  // What to tell the user once notifications may be shown: the rivals first,
  // then a hot key that another application holds.
  std::vector<std::string> rivals = h_.rivals ? h_.rivals() : std::vector<std::string>{};
  rivals_ = rivals;
  loginEnabled_ = h_.loginEnabled && h_.loginEnabled();
  // A registration whose answer is still on its way is told once it comes.
  const bool hotKeyFailed = hotKeyFailedNow();
  const bool hotKeyPending = core_.hotkey() && !hotKeySettled();
  if (!h_.askPermission) return;
  h_.askPermission([this, names = std::move(rivals), hotKeyFailed, hotKeyPending] {
    if (terminated_) return;
    // TRANSLATORS: a notification's title over the names of other programs that keep
    // the computer awake too.
    if (!names.empty()) say(tr("二重"), joined(names, trc("名前の区切り", "・")));
    if (hotKeyFailed) sayHotKeyFailed();
    tellHotKeyOutcome_ = hotKeyPending;
    tellPendingHotKey();
  });
}

void TrayController::terminate(Instant now) {
  if (terminated_) return;
  // No start at launch on the way out.
  restPending_ = false;
  {
    Event event(*this, now);
    core_.stop(now, Reason::user);
    // Before the operation ends, so that no source starts a session again.
    terminated_ = true;
  }
}

void TrayController::tick(Instant now, const Power& power) {
  if (terminated_) return;
  Event event(*this, now);
  event.clockMoved();
  // A session that ended is told before a source may start the next one.
  const std::optional<Reason> reason = core_.tick(now, power);
  if (reason) notifyEnd(*reason);
  judgeBattery(reason, power);
  readMains(power, now);
}

void TrayController::assertionsChanged(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.assertionsChanged(now);
}

void TrayController::showState(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.clockMoved();
}

void TrayController::askWake(Instant now) {
  std::optional<Instant> at = terminated_ ? std::nullopt : core_.failsAt();
  // A pending end matters only to the automatic session, which it may stop.
  if (const std::optional<Instant> settles = sources_.nextSettle();
      settles && !terminated_ && !automatic().empty() && (!at || *settles < *at))
    at = settles;
  // A moment that has come needs no wake: this operation has shown it.
  if (at && *at <= now) at.reset();
  if (at == wakeAt_) return;
  wakeAt_ = at;
  if (h_.wakeAt) h_.wakeAt(at);
}

void TrayController::didRuro(Instant now, const Power& power) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  const std::optional<Reason> reason = core_.didRuro(now, power);
  if (reason) notifyEnd(*reason);
  judgeBattery(reason, power);
  readMains(power, now);
}

void TrayController::willSleep(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.willSleep(now);
}

void TrayController::appLaunched(const std::vector<std::string>& identifiers, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  for (const std::string& name : Others::names(identifiers)) say(tr("二重"), name);
}

void TrayController::hotKeyPressed(Instant now) { toggle(now); }

void TrayController::hotKeyChanged(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  tellPendingHotKey();
}

bool TrayController::hotKeyFailedNow() const {
  return core_.hotkey() && hotKeySettled() && h_.hotKeyOk && !h_.hotKeyOk();
}

void TrayController::tellPendingHotKey() {
  if (!tellHotKeyOutcome_ || !hotKeySettled()) return;
  tellHotKeyOutcome_ = false;
  if (hotKeyFailedNow()) sayHotKeyFailed();
}

void TrayController::sayHotKeyFailed() {
  if (h_.hotKeyViaPortal && h_.hotKeyViaPortal())
    say(tr("⌃⌥⌘W は使えません"), tr("このデスクトップは全体のショートカットを受け付けません。"
                                    "キーボードの設定で kavunaruro --toggle を割り当ててください"));
  else
    say(tr("⌃⌥⌘W は使えません"), tr("ほかのアプリが使っています"));
}

void TrayController::trayMissing() {
  if (terminated_) return;
  say(tr("状態アイコンを出せません"),
      tr("パネルが状態アイコンを表示しません。GNOME では AppIndicator 拡張機能"
         "（Debian・Ubuntu：gnome-shell-extension-appindicator）で表示されます。"
         "それまでも ⌃⌥⌘W と kavunaruro --toggle で切り替えられます"));
}

void TrayController::sourceActive(SourceKey key, std::string label, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  const std::string before = automatic();
  sources_.turnActive(key, std::move(label));
  if (automatic() != before) event.redraw();
}

void TrayController::sourceEnded(SourceKey key, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  const std::string before = automatic();
  sources_.end(key, now);
  if (automatic() != before) event.redraw();
}

void TrayController::settleSources(Instant now) {
  const std::string before = automatic();
  if (!sources_.settle(now)) return;
  judge(now);
  if (automatic() != before) dirty_ = true;
}

void TrayController::readMains(const Power& power, Instant now) {
  power_ = power;
  // On battery the setting does not matter, so a check reads it only on mains.
  const bool wanted = !power.onBattery && autoStart_.whilePower();
  if (wanted == mainsActive_) return;
  mainsActive_ = wanted;
  follow(kMains, trc("自動の理由", "電源"), wanted, now);
}

void TrayController::readSchedule(Instant now) {
  if (terminated_ || !launched_ || restPending_) return;
  bool wanted = false;
  // Off, the text is not even read.
  if (autoStart_.whileSchedule()) {
    const std::string text = autoStart_.schedule();
    const Schedule schedule = parseSchedule(text);
    if (!schedule.ok() && text != badScheduleTold_) {
      log::warning("the schedule \"" + text + "\" does not read at \"" + *schedule.badWord +
                   "\"; it keeps nothing awake");
      badScheduleTold_ = text;
    }
    wanted = inSchedule(schedule, now, zone());
  }
  if (wanted == scheduleActive_) return;
  scheduleActive_ = wanted;
  follow(kSchedule, trc("自動の理由", "予定"), wanted, now);
}

void TrayController::follow(SourceKey key, const char* label, bool active, Instant now) {
  const std::string before = automatic();
  if (active)
    sources_.turnActive(key, label);
  else
    sources_.end(key, now);
  if (automatic() != before) dirty_ = true;
}

std::string TrayController::automatic() const {
  return automatic_ && core_.session() ? sources_.keeper() : std::string();
}

void TrayController::judge(Instant now) {
  if (terminated_ || !launched_ || restPending_) return;
  if (!core_.session()) automatic_ = false;
  if (automatic_ && !sources_.anyFree()) {
    // Ended as if by hand, so that a wake may start a session after it.
    core_.stop(now, Reason::user);
    automatic_ = false;
  } else if (!core_.session() && sources_.anyFree() && !batteryHold_) {
    core_.start(std::nullopt, now);
    automatic_ = true;
  }
}

void TrayController::judgeBattery(std::optional<Reason> ended, const Power& power) {
  if (ended == Reason::battery) {
    batteryHold_ = true;
  } else if (!power.low(core_.batteryLimit())) {
    batteryHold_ = false;
  }
}

void TrayController::stopByHand(Instant now) {
  if (core_.session()) sources_.suppressAll();
  core_.stop(now, Reason::user);
  automatic_ = false;
}

void TrayController::toggle(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  if (core_.session()) {
    stopByHand(now);
    return;
  }
  core_.toggle(now);
  startedByHand();
}

void TrayController::start(std::optional<std::int64_t> minutes, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.start(minutes, now);
  startedByHand();
}

void TrayController::startUntil(Instant until, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.startUntil(until, now);
  startedByHand();
}

void TrayController::stop(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  stopByHand(now);
}

void TrayController::extend(std::int64_t minutes, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.extend(minutes, now);
}

void TrayController::setDisplay(bool on, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  core_.setDisplay(on);
}

void TrayController::choose(MenuAction action, std::int64_t tag, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  // Settings change no engine state, so the engine announces nothing; the
  // exported menu must still show them to hosts that do not ask before
  // showing it.
  event.redraw();
  switch (action) {
    case MenuAction::none: break;
    case MenuAction::toggle: toggle(now); break;
    case MenuAction::pickMinutes: pickMinutes(tag, now); break;
    case MenuAction::extend: extend(tag, now); break;
    case MenuAction::toggleDisplay: setDisplay(!core_.display(), now); break;
    case MenuAction::pickBattery: pickBattery(tag, now); break;
    case MenuAction::pickDefault: pickDefault(tag, now); break;
    case MenuAction::pickUntil: pickUntil(now); break;
    case MenuAction::pickHour: pickHour(tag, now); break;
    case MenuAction::pickMinute: pickMinute(tag, now); break;
    case MenuAction::toggleSetting:
      if (const std::optional<Setting> setting = settingOfTag(tag)) toggleSetting(*setting, now);
      break;
    case MenuAction::toggleLogin: toggleLogin(now); break;
    case MenuAction::toggleAutoStart:
      if (const std::optional<AutoStart> source = autoStartOfTag(tag))
        toggleAutoStart(*source, now);
      break;
    case MenuAction::toggleApplication: toggleApplication(tag, now); break;
    case MenuAction::toggleScheduleDay: toggleScheduleDay(tag, now); break;
    case MenuAction::pickScheduleStartHour:
    case MenuAction::pickScheduleStartMinute:
    case MenuAction::pickScheduleEndHour:
    case MenuAction::pickScheduleEndMinute: pickScheduleTime(action, tag, now); break;
    case MenuAction::quit: quit(now); break;
  }
}

void TrayController::pickMinutes(std::int64_t tag, Instant now) {
  start(tag == 0 ? std::nullopt : std::optional<std::int64_t>(tag), now);
}

void TrayController::pickBattery(std::int64_t percent, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  core_.setBatteryLimit(percent);
}

void TrayController::pickDefault(std::int64_t minutes, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  core_.setDefaultMinutes(minutes);
}

void TrayController::pickHour(std::int64_t hour, Instant now) {
  if (terminated_ || hour < 0 || hour > 23) return;
  Event event(*this, now);
  event.redraw();
  // The picker moves to the next time the clock shows the choice, so that
  // the next opening of the menu does not take it for a stale value.
  picker_ = pickerChosen(picker_, MenuAction::pickHour, hour, now, zone());
  pickerChosen_ = true;
}

void TrayController::pickMinute(std::int64_t minute, Instant now) {
  if (terminated_ || minute < 0 || minute > 59) return;
  Event event(*this, now);
  event.redraw();
  picker_ = pickerChosen(picker_, MenuAction::pickMinute, minute, now, zone());
  pickerChosen_ = true;
}

void TrayController::pickUntil(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  core_.startUntil(untilTarget(picker_, now, zone()), now);
  startedByHand();
  pickerChosen_ = false;
}

void TrayController::toggleSetting(Setting setting, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  switch (setting) {
    case Setting::startAtLaunch: core_.setStartAtLaunch(!core_.startAtLaunch()); break;
    case Setting::startOnRuro: core_.setStartOnRuro(!core_.startOnRuro()); break;
    case Setting::hotkey:
      core_.setHotkey(!core_.hotkey());
      if (h_.setHotKey) h_.setHotKey(core_.hotkey());
      break;
  }
}

void TrayController::toggleLogin(Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  const bool enabled = h_.loginEnabled && h_.loginEnabled();
  const bool done = h_.setLogin && h_.setLogin(!enabled);
  if (!done && h_.beep) h_.beep();
  loginEnabled_ = h_.loginEnabled && h_.loginEnabled();
}

void TrayController::toggleAutoStart(AutoStart source, Instant now) {
  if (terminated_) return;
  Event event(*this, now);
  event.redraw();
  switch (source) {
    case AutoStart::power:
      autoStart_.setWhilePower(!autoStart_.whilePower());
      // Judged at once against the last reading, not at the next check.
      if (power_) readMains(*power_, now);
      break;
    case AutoStart::fullscreen: autoStart_.setWhileFullscreen(!autoStart_.whileFullscreen()); break;
    case AutoStart::media: autoStart_.setWhileMedia(!autoStart_.whileMedia()); break;
    case AutoStart::schedule: autoStart_.setWhileSchedule(!autoStart_.whileSchedule()); break;
    case AutoStart::remote: autoStart_.setWhileRemote(!autoStart_.whileRemote()); break;
    case AutoStart::network: autoStart_.setWhileNetwork(!autoStart_.whileNetwork()); break;
    case AutoStart::busy: autoStart_.setWhileBusy(!autoStart_.whileBusy()); break;
  }
}

namespace {

// The only window of a schedule that the menu edits; none for any other.
std::optional<ScheduleWindow> onlyWindow(const std::string& text) {
  const Schedule schedule = parseSchedule(text);
  if (!schedule.ok() || schedule.windows.size() != 1) return std::nullopt;
  return schedule.windows.front();
}

}  // namespace

void TrayController::toggleScheduleDay(std::int64_t day, Instant now) {
  if (terminated_ || day < 0 || day > 6) return;
  Event event(*this, now);
  event.redraw();
  std::optional<ScheduleWindow> w = onlyWindow(autoStart_.schedule());
  if (!w) return;
  const auto bit = static_cast<std::uint8_t>(1u << day);
  // A window keeps one day at least: the text has no way to say none.
  if (w->days == bit) {
    if (h_.beep) h_.beep();
    return;
  }
  w->days ^= bit;
  autoStart_.setSchedule(scheduleText(*w));
}

void TrayController::pickScheduleTime(MenuAction action, std::int64_t value, Instant now) {
  if (terminated_) return;
  const bool hour =
      action == MenuAction::pickScheduleStartHour || action == MenuAction::pickScheduleEndHour;
  if (value < 0 || value > (hour ? 23 : 59)) return;
  Event event(*this, now);
  event.redraw();
  std::optional<ScheduleWindow> w = onlyWindow(autoStart_.schedule());
  if (!w) return;
  const bool start =
      action == MenuAction::pickScheduleStartHour || action == MenuAction::pickScheduleStartMinute;
  int& edge = start ? w->start : w->end;
  // 24:00 is the next day's 0:00.
  const int kept = edge % (24 * 60);
  const int h = hour ? static_cast<int>(value) : kept / 60;
  const int m = hour ? kept % 60 : static_cast<int>(value);
  edge = h * 60 + m;
  autoStart_.setSchedule(scheduleText(*w));
}

void TrayController::toggleApplication(std::int64_t index, Instant now) {
  if (terminated_ || index < 0 || static_cast<std::uint64_t>(index) >= applications_.size()) return;
  Event event(*this, now);
  event.redraw();
  const std::string& id = applications_[static_cast<std::size_t>(index)].id;
  // Ids of applications not installed now stay listed: they count again
  // once they are back.
  std::vector<std::string> ids = autoStart_.whileApps();
  const auto it = std::find(ids.begin(), ids.end(), id);
  if (it != ids.end())
    ids.erase(it);
  else
    ids.push_back(id);
  autoStart_.setWhileApps(ids);
}

void TrayController::quit(Instant now) {
  if (terminated_) return;
  terminate(now);
  if (h_.quit) h_.quit();
}

void TrayController::applicationsChanged(Instant now) {
  if (terminated_ || !h_.applications) return;
  Event event(*this, now);
  const std::vector<std::string> listed = autoStart_.whileApps();
  applications_ = applicationRows(listed, h_.applications(listed));
  event.redraw();
}

MenuState TrayController::menuState(Instant now, bool fresh) {
  const Prefs::ReadBatch batch(store_);
  if (fresh && !terminated_) {
    if (h_.rivals) rivals_ = h_.rivals();
    loginEnabled_ = h_.loginEnabled && h_.loginEnabled();
    const std::vector<std::string> listed = autoStart_.whileApps();
    applications_ = applicationRows(
        listed, h_.applications ? h_.applications(listed) : std::vector<KnownApplication>{});
  }
  movePicker(now);
  return stateAt(now);
}

void TrayController::movePicker(Instant now) {
  // A value the user chose stays until it is used or has passed.
  if (pickerChosen_ && picker_ <= now) pickerChosen_ = false;
  picker_ = pickerKeepingChoice(picker_, pickerChosen_, core_.session(), now, zone());
}

TrayController::Shown TrayController::shownAt(Instant now) const {
  MenuState s = textState(now);
  s.statTotal = core_.stats().total();
  s.statCount = core_.stats().count();
  s.statLongest = core_.stats().longest();
  return Shown{stateText(s), statisticsTitles(s), store_.outsideChanges()};
}

MenuState TrayController::textState(Instant now) const {
  MenuState s;
  s.now = now;
  s.session = core_.session();
  s.failed = core_.failed(now);
  s.displayHeld = core_.keeper().display();
  s.automatic = automatic();
  // Only the end of a session is a clock time in the text.
  if (s.session && s.session->end) s.zone = zone();
  return s;
}

MenuState TrayController::stateAt(Instant now) const {
  MenuState s = textState(now);
  s.zone = zone();
  s.look = core_.look();
  s.display = core_.display();
  s.startAtLaunch = core_.startAtLaunch();
  s.startOnRuro = core_.startOnRuro();
  s.hotkey = core_.hotkey();
  s.batteryLimit = core_.batteryLimit();
  s.defaultMinutes = core_.defaultMinutes();
  s.hotkeyOk = !h_.hotKeyOk || h_.hotKeyOk();
  s.loginEnabled = loginEnabled_;
  s.rivals = rivals_;
  s.statTotal = core_.stats().total();
  s.statCount = core_.stats().count();
  s.statLongest = core_.stats().longest();
  s.picker = picker_;
  s.whilePower = autoStart_.whilePower();
  s.whileFullscreen = autoStart_.whileFullscreen();
  s.whileMedia = autoStart_.whileMedia();
  s.whileSchedule = autoStart_.whileSchedule();
  s.whileRemote = autoStart_.whileRemote();
  s.whileNetwork = autoStart_.whileNetwork();
  s.whileBusy = autoStart_.whileBusy();
  s.fullscreenAvailable = h_.fullscreenAvailable;
  s.remoteAvailable = !h_.remoteAvailable || h_.remoteAvailable();
  s.schedule = autoStart_.schedule();
  s.networkRate = autoStart_.networkRate();
  s.busyPercent = autoStart_.busyPercent();
  s.listedApps = autoStart_.whileApps();
  s.applications = applications_;
  return s;
}

TrayController::Snapshot TrayController::snapshot(Instant now) const {
  const Prefs::ReadBatch batch(store_);
  Snapshot s;
  s.look = core_.look();
  s.failed = core_.failed(now);
  s.stateText = stateText(textState(now));
  const std::optional<Session>& session = core_.session();
  s.sessionEnd = session && session->end ? *session->end : 0;
  s.displayHeld = core_.keeper().display();
  s.automatic = automatic();
  return s;
}

void TrayController::refresh(Instant now) {
  const bool changed = dirty_;
  dirty_ = clockMoved_ = false;
  // When only time passed, nothing is drawn unless a text that time moves
  // did move: the state text, the statistics (whole minutes or hours), or
  // the picker, whose clock time moves on once it has passed; or another
  // process changed the settings. Everything else in the menu changes only
  // through an operation, which marks it.
  // A check usually finds nothing moved, so it builds no menu.
  const bool pickerPassed = picker_ < now;
  if (pickerPassed) movePicker(now);
  Shown shown = shownAt(now);
  if (!changed && !pickerPassed && shown == shown_) return;
  shown_ = std::move(shown);
  if (h_.redraw) h_.redraw(core_.look(), shown_.text);
  // The menu compares what it builds with what it showed, and tells the
  // hosts only what differs.
  if (h_.refreshMenu) h_.refreshMenu();
  if (h_.changed) h_.changed();
}

void TrayController::notifyEnd(Reason reason) {
  const Notice notice = endNotice(reason, core_.batteryLimit());
  say(notice.title, notice.body);
}

void TrayController::say(std::string_view title, std::string_view body) {
  if (h_.notify) h_.notify(title, body);
}

}  // namespace kr
