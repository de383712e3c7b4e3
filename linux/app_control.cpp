#include "linux/app_control.h"

#include "app/menu.h"
#include "linux/app.h"

namespace kr {

ControlState AppControl::state() {
  const MenuState s = app_.menuState(false);
  ControlState out;
  out.look = s.look;
  out.failed = s.failed;
  out.text = stateText(s);
  out.end = s.session && s.session->end ? *s.session->end : 0;
  out.display = s.display;
  return out;
}

// The length rows: tag 0 is the row without end.
void AppControl::doStart(std::optional<std::int64_t> minutes) {
  app_.choose(MenuAction::pickMinutes, minutes.value_or(0));
}

// What the start row starts when no session runs: the default length, where
// 0 means without end.
void AppControl::doStartDefault() {
  app_.choose(MenuAction::pickMinutes, app_.menuState(false).defaultMinutes);
}

void AppControl::doStartUntil(Instant end) { app_.startUntil(end); }

// The start row reads 停止 while a session runs and stops it.
void AppControl::doStop() {
  if (app_.menuState(false).session) app_.choose(MenuAction::toggle, 0);
}

void AppControl::doToggle() { app_.choose(MenuAction::toggle, 0); }

void AppControl::doExtend(std::int64_t minutes) { app_.choose(MenuAction::extend, minutes); }

// The 画面も row flips the preference.
void AppControl::doSetDisplay(bool on) {
  if (app_.menuState(false).display != on) app_.choose(MenuAction::toggleDisplay, 0);
}

}  // namespace kr
