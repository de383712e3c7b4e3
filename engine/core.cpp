#include "engine/core.h"

#include <algorithm>
#include <utility>

namespace kr {

namespace {

constexpr std::string_view kDisplay = "display";
constexpr std::string_view kStartAtLaunch = "startAtLaunch";
constexpr std::string_view kStartOnRuro = "startOnRuro";
constexpr std::string_view kBatteryLimit = "batteryLimit";
constexpr std::string_view kHotkey = "hotkey";
constexpr std::string_view kDefaultMinutes = "defaultMinutes";

constexpr std::int64_t kDefaultMinutesDefault = 0;  // without end

// Minutes become seconds in floating point, so no length can overflow.
Instant after(Instant t, std::int64_t minutes) { return t + 60.0 * static_cast<double>(minutes); }

// No end lies further ahead of now than kMaxSessionMinutes, whichever way it
// was asked for: the texts and the calendar can show every end that is left.
Instant bounded(Instant end, Instant now) { return std::min(end, after(now, kMaxSessionMinutes)); }

}  // namespace

Core::Core(Prefs& defaults, AssertionService& assertions, std::function<void()> changed,
           std::string name)
    : keeper_(std::move(name), assertions),
      stats_(defaults),
      d_(defaults),
      changed_(std::move(changed)) {
  d_.registerDefaults({
      {std::string(kDisplay), true},
      {std::string(kStartAtLaunch), true},
      {std::string(kStartOnRuro), true},
      {std::string(kBatteryLimit), std::int64_t{10}},
      {std::string(kHotkey), true},
      {std::string(kDefaultMinutes), kDefaultMinutesDefault},
  });
}

bool Core::display() const { return d_.boolForKey(kDisplay); }

void Core::setDisplay(bool on) {
  d_.setBool(kDisplay, on);
  apply();
}

bool Core::startAtLaunch() const { return d_.boolForKey(kStartAtLaunch); }
void Core::setStartAtLaunch(bool on) { d_.setBool(kStartAtLaunch, on); }
bool Core::startOnRuro() const { return d_.boolForKey(kStartOnRuro); }
void Core::setStartOnRuro(bool on) { d_.setBool(kStartOnRuro, on); }
std::int64_t Core::batteryLimit() const { return d_.integerForKey(kBatteryLimit); }

void Core::setBatteryLimit(std::int64_t percent) {
  d_.setInteger(kBatteryLimit, percent);
  // Only the memory is re-judged: a new limit alone never ends a session,
  // since the check acts when the battery turns low, not while it is low.
  wasLow_ = countsLow(lastPower_);
}

bool Core::hotkey() const { return d_.boolForKey(kHotkey); }
void Core::setHotkey(bool on) { d_.setBool(kHotkey, on); }
std::int64_t Core::defaultMinutes() const {
  // The file may hold anything; a length no session may have reads as the
  // registered default rather than as an end long past or ages away.
  const std::int64_t minutes = d_.integerForKey(kDefaultMinutes);
  if (minutes < 0 || minutes > kMaxSessionMinutes) return kDefaultMinutesDefault;
  return minutes;
}
void Core::setDefaultMinutes(std::int64_t minutes) { d_.setInteger(kDefaultMinutes, minutes); }

bool Core::countsLow(const Power& p) const { return p.low(batteryLimit()); }

void Core::begin(std::optional<Instant> end, std::int64_t plan, Instant now) {
  Instant start = now;
  if (session_) {
    // The running session is replaced, not ended: its time so far counts and
    // it is not counted as a further session.
    stats_.tick(now);
    start = session_->start;
  } else {
    stats_.begin(now);
    stats_.started();
  }
  if (end) end = bounded(*end, now);
  session_ = Session{start, end, plan};
  // Judged from the last reading, so a session started by hand on a low
  // battery runs on until the battery turns low again.
  wasLow_ = countsLow(lastPower_);
  lastEnd_.reset();
  applyAt(now);
}

void Core::start(std::optional<std::int64_t> minutes, Instant now) {
  if (minutes) {
    begin(after(now, *minutes), *minutes, now);
  } else {
    begin(std::nullopt, 0, now);
  }
}

void Core::startUntil(Instant until, Instant now) { begin(until, -1, now); }

void Core::extend(std::int64_t minutes, Instant now) {
  if (!session_ || !session_->end) return;
  // An end that has passed unnoticed is extended from now, not from the past.
  const Instant base = now >= *session_->end ? now : *session_->end;
  session_->end = bounded(after(base, minutes), now);
  session_->plan = -1;
  applyAt(now);
}

bool Core::stop(Instant now, Reason reason) {
  if (!session_) return false;
  stats_.finish(now);
  session_.reset();
  lastEnd_ = reason;
  apply();
  return true;
}

void Core::toggle(Instant now) {
  if (session_) {
    stop(now, Reason::user);
    return;
  }
  const std::int64_t minutes = defaultMinutes();
  if (minutes != 0) {
    begin(after(now, minutes), minutes, now);
  } else {
    begin(std::nullopt, 0, now);
  }
}

bool Core::launch(const Power& power, Instant now) {
  lastPower_ = power;
  wasLow_ = countsLow(power);
  if (startAtLaunch() && !countsLow(power)) {
    toggle(now);
    return true;
  }
  if (changed_) changed_();
  return false;
}

void Core::prime(const Power& power) {
  lastPower_ = power;
  wasLow_ = countsLow(power);
}

std::optional<Reason> Core::tick(Instant now, const Power& power) {
  lastPower_ = power;
  const bool low = countsLow(power);
  if (!session_) {
    wasLow_ = low;
    return std::nullopt;
  }
  if (session_->expired(now)) {
    // Dated at the end, so nothing after the end is counted. Time comes
    // before the battery.
    const Instant end = *session_->end;
    stop(end, Reason::timeUp);
    wasLow_ = low;
    return Reason::timeUp;
  }
  // The service makes sure, in the background if need be, that what it
  // granted is still in force; a grant it has lost already is asked for
  // again here like a refused one.
  keeper_.confirm();
  if (keeper_.system()) {
    if (keeper_.lost()) applyAt(now);
    stats_.tick(now);
  } else {
    // Ask again for what was refused; the step in which it came back is not
    // counted, since the assertion was not held throughout.
    applyAt(now);
    stats_.skip(now);
  }
  if (low && !wasLow_) {
    stop(now, Reason::battery);
    wasLow_ = true;
    return Reason::battery;
  }
  wasLow_ = low;
  return std::nullopt;
}

void Core::willSleep(Instant now) {
  if (session_) stats_.pause(now);
}

std::optional<Reason> Core::didRuro(Instant now, const Power& power) {
  stats_.resume(now);
  const auto ended = tick(now, power);
  const bool endedByItself = lastEnd_ == Reason::timeUp || lastEnd_ == Reason::battery;
  if (!session_ && startOnRuro() && !ended && !endedByItself && !countsLow(power)) toggle(now);
  return ended;
}

bool Core::awake() const { return session_.has_value(); }

bool Core::failed(Instant now) const {
  if (!session_ || keeper_.system()) return false;
  const std::optional<Instant> at = failsAt();
  return !at || now >= *at;
}

std::optional<Instant> Core::failsAt() const {
  if (!session_ || !missingSince_ || !keeper_.systemAsked()) return std::nullopt;
  return *missingSince_ + kAnswerWait;
}

Look Core::look() const {
  if (!session_ || !keeper_.system()) return Look::asleep;
  return keeper_.display() ? Look::display : Look::system;
}

void Core::apply() { applyAt(std::nullopt); }

void Core::applyAt(std::optional<Instant> now) {
  const bool running = session_.has_value();
  const bool wantDisplay = running && display();
  keeper_.set(running, wantDisplay);
  // A request that keeps failing is waited for from the first time, not
  // anew at each retry: a refusal once shown stays shown.
  if (!running || keeper_.system())
    missingSince_.reset();
  else if (!missingSince_)
    missingSince_ = now;
  if (changed_) changed_();
}

}  // namespace kr
