#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"
#include "engine/enums.h"
#include "engine/prefs.h"
#include "engine/session.h"
#include "engine/stats.h"
#include "services/keeper.h"
#include "services/power.h"

namespace kr {

// How long a request for the system assertion may be on its way before the
// engine counts it as refused: a slow desktop service is not shown as a
// refusal at every start, a hung one is shown soon.
inline constexpr Duration kAnswerWait = 1.0;

// The session engine. Every decision takes the current instant as `now`;
// the engine never reads the clock.
class Core {
 public:
  // `changed` is told of each change of the engine's state, from inside the
  // call that made it.
  Core(Prefs& defaults, AssertionService& assertions, std::function<void()> changed = nullptr,
       std::string name = "KavunaRuro");
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Settings, read from the store at every use.
  bool display() const;
  void setDisplay(bool on);  // then apply()
  bool startAtLaunch() const;
  void setStartAtLaunch(bool on);
  bool startOnRuro() const;
  void setStartOnRuro(bool on);
  std::int64_t batteryLimit() const;
  void setBatteryLimit(std::int64_t percent);  // then re-judges the battery memory
  bool hotkey() const;
  void setHotkey(bool on);
  // A stored length below 0 or beyond kMaxSessionMinutes reads as 0 (without end).
  std::int64_t defaultMinutes() const;
  void setDefaultMinutes(std::int64_t minutes);

  // Session control.
  // No session's end lies more than kMaxSessionMinutes after now: a start or an
  // extension that asks for more ends there.
  void start(std::optional<std::int64_t> minutes, Instant now);  // start(minutes:now:)
  void startUntil(Instant until, Instant now);                   // start(until:now:)
  void extend(std::int64_t minutes, Instant now);
  bool stop(Instant now, Reason reason = Reason::user);
  void toggle(Instant now);
  bool launch(const Power& power, Instant now);
  void prime(const Power& power);

  // Periodic check, sleep and wake.
  std::optional<Reason> tick(Instant now, const Power& power);
  void willSleep(Instant now);
  std::optional<Reason> didRuro(Instant now, const Power& power);

  // Derived state.
  bool awake() const;
  // A session runs without its system assertion: the service refused it,
  // or has not answered within kAnswerWait.
  bool failed(Instant now) const;
  // When failed() turns true by itself unless an answer comes first: while
  // the request for the system assertion is on its way. Absent otherwise.
  std::optional<Instant> failsAt() const;
  Look look() const;
  void apply();
  // The assertion service gained or lost a grant at `now`: apply(), and a
  // system assertion lost now is waited for from now on.
  void assertionsChanged(Instant now) { applyAt(now); }

  const std::optional<Session>& session() const { return session_; }
  std::optional<Reason> lastEnd() const { return lastEnd_; }
  Keeper& keeper() { return keeper_; }
  const Keeper& keeper() const { return keeper_; }
  Stats& stats() { return stats_; }
  const Stats& stats() const { return stats_; }

 private:
  void begin(std::optional<Instant> end, std::int64_t plan, Instant now);
  bool countsLow(const Power& p) const;
  // apply(); `now`, where known, dates a system assertion that went missing.
  void applyAt(std::optional<Instant> now);

  Keeper keeper_;
  Stats stats_;
  Prefs& d_;
  std::function<void()> changed_;
  std::optional<Session> session_;
  std::optional<Reason> lastEnd_;
  bool wasLow_ = false;
  Power lastPower_;
  // Since when the running session has lacked its system assertion, while it
  // does; absent when that moment is unknown (then a request on its way
  // counts as refused at once).
  std::optional<Instant> missingSince_;
};

}  // namespace kr
