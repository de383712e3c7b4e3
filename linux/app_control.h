#pragma once

#include "app/control.h"

namespace kr {

class App;

// The control interface's operations as the tray application's menu rows.
class AppControl final : public Control {
 public:
  explicit AppControl(App& app) : app_(app) {}

  ControlState state() override;

 protected:
  void doStart(std::optional<std::int64_t> minutes) override;
  void doStartDefault() override;
  void doStartUntil(Instant end) override;
  void doStop() override;
  void doToggle() override;
  void doExtend(std::int64_t minutes) override;
  void doSetDisplay(bool on) override;

 private:
  App& app_;
};

}  // namespace kr
