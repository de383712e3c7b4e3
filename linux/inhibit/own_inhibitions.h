#pragma once

#include <memory>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "linux/bus/system_bus.h"
#include "linux/inhibit/desktop_assertions.h"
#include "linux/os/periodic_timer.h"
#include "services/keeper.h"

namespace kr {

// The desktop's (or logind's) inhibitions, held by this process itself
// through the same services, in the same order, as the tray application
// holds them for a session: the system kind, and the display kind while the
// `display` setting is on. For a process that keeps the machine awake when
// no tray copy does it for it.
//
// Requests go out in the background on `loop`; a grant that is lost (its
// service restarted) or refused is asked for again at once or at the next
// check. Whatever is held goes when this object goes, or with the process.
class OwnInhibitions {
 public:
  // `session` may be null (no session bus: logind only); it must be attached
  // to `loop` and outlive this object. Opens a system bus connection of its own.
  OwnInhibitions(sd_event* loop, sd_bus* session);
  OwnInhibitions(const OwnInhibitions&) = delete;
  OwnInhibitions& operator=(const OwnInhibitions&) = delete;
  ~OwnInhibitions();

  // Asks for both kinds as the `display` setting says now; keeps holding
  // them until release().
  void hold();
  void release();
  bool holding() const { return wanted_; }

 private:
  void apply();
  void check();

  sd_event* loop_;
  // First, as the others are made with its connection. It reports a change
  // only from the loop, so never into the members below while they are made
  // or destroyed.
  SystemBus system_;
  DesktopAssertions assertions_;
  Keeper keeper_;
  std::unique_ptr<PeriodicTimer> checks_;
  bool wanted_ = false;
  bool display_ = true;
};

}  // namespace kr
