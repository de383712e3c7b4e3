#include "app/tray_control.h"

namespace kr {

ControlState TrayControl::state() {
  const TrayController::Snapshot s = controller_.snapshot(now_());
  ControlState out;
  out.look = s.look;
  out.failed = s.failed;
  out.text = s.stateText;
  out.end = s.sessionEnd;
  out.display = controller_.core().display();
  out.automatic = s.automatic;
  return out;
}

void TrayControl::holdBegan(SourceKey key, const std::string& why) {
  controller_.sourceActive(key, why, now_());
}

void TrayControl::holdEnded(SourceKey key) { controller_.sourceEnded(key, now_()); }

bool TrayControl::holdSetAside(SourceKey key) { return controller_.setAside(key); }

// minutes: absent for a session without end, as the length rows start one.
void TrayControl::doStart(std::optional<std::int64_t> minutes) {
  controller_.start(minutes, now_());
}

// What the start row starts when no session runs: the default length, where
// 0 means without end. A running session is replaced.
void TrayControl::doStartDefault() {
  const std::int64_t minutes = controller_.core().defaultMinutes();
  controller_.start(minutes == 0 ? std::nullopt : std::optional<std::int64_t>(minutes), now_());
}

void TrayControl::doStartUntil(Instant end) { controller_.startUntil(end, now_()); }

void TrayControl::doStop() { controller_.stop(now_()); }

void TrayControl::doToggle() { controller_.toggle(now_()); }

void TrayControl::doExtend(std::int64_t minutes) { controller_.extend(minutes, now_()); }

void TrayControl::doSetDisplay(bool on) { controller_.setDisplay(on, now_()); }

}  // namespace kr
