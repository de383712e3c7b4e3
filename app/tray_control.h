/*
 * Forwards each control call to a controller owned elsewhere and keeps no session state of its
 * own; state() builds its answer afresh from the controller's snapshot and its core's display
 * setting.
 */
#pragma once

#include <functional>

#include "app/control.h"
#include "app/controller.h"
#include "base/time.h"

namespace kr {

// The control interface's operations as the tray controller's, at the
// current time.
class TrayControl final : public Control {
 public:
  TrayControl(TrayController& controller, std::function<Instant()> now)
      : controller_(controller), now_(std::move(now)) {}

  ControlState state() override;
  void holdBegan(SourceKey key, const std::string& why) override;
  void holdEnded(SourceKey key) override;
  bool holdSetAside(SourceKey key) override;

 protected:
  void doStart(std::optional<std::int64_t> minutes) override;
  void doStartDefault() override;
  void doStartUntil(Instant end) override;
  void doStop() override;
  void doToggle() override;
  void doExtend(std::int64_t minutes) override;
  void doSetDisplay(bool on) override;

 private:
  // Held by reference, so the controller must outlive this object.
  TrayController& controller_;
  // Called once in every operation except holdSetAside, which passes no time; an empty function
  // would throw std::bad_function_call.
  std::function<Instant()> now_;
};

}  // namespace kr
