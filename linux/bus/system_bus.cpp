/*
 * Keeps one system bus connection on the event loop and replaces it when it drops. The
 * Disconnected signal leads through lose(), which reports null to changed_, and on to armRetry().
 * When the timer fires, connect() either announces a new connection or arms the timer again. A
 * direct call to connect() takes the same path and cancels a pending retry on success.
 */
#include "linux/bus/system_bus.h"

#include <ctime>
#include <utility>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {

SystemBus::SystemBus(sd_event* loop, Changed changed, std::uint64_t retryUsec)
    : loop_(loop), retry_(retryUsec), changed_(std::move(changed)) {
  if (!open()) armRetry();
}

bool SystemBus::open() {
  Bus bus = openSystemBus();
  if (!bus) return false;
  int r = sd_bus_attach_event(bus.get(), loop_, SD_EVENT_PRIORITY_NORMAL);
  // sd-bus tells a closed connection by a signal of its own making.
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_match_signal(bus.get(), &slot, kBusLocal.destination, kBusLocal.path,
                            kBusLocal.interface, "Disconnected", &SystemBus::onDisconnected, this);
  if (r < 0) {
    // Tried again at every retry: told once until a connection works.
    if (!setUpFailed_) log::warning(r, "cannot set up the connection to the system bus");
    setUpFailed_ = true;
    return false;
  }
  setUpFailed_ = false;
  disconnected_.reset(slot);
  bus_ = std::move(bus);
  return true;
}

bool SystemBus::connect() {
  if (bus_ && sd_bus_is_open(bus_.get()) > 0) return true;
  // The connection can be closed before its Disconnected signal is dispatched; the loss is then
  // announced here, ahead of the new connection.
  if (bus_) lose();
  if (!open()) {
    armRetry();
    return false;
  }
  retryTimer_.reset();
  log::detail("connected to the system bus again");
  if (changed_) changed_(bus_.get());
  return true;
}

int SystemBus::onDisconnected(sd_bus_message*, void* self, sd_bus_error*) {
  auto& s = *static_cast<SystemBus*>(self);
  log::warning("the system bus went away; trying to connect again");
  s.lose();
  s.armRetry();
  return 0;
}

void SystemBus::lose() {
  disconnected_.reset();
  // Emptied before the callback, so get() already returns null when changed_ runs.
  dead_ = std::move(bus_);
  if (changed_) changed_(nullptr);
  sd_event_source* s = nullptr;
  if (sd_event_add_defer(loop_, &s, &SystemBus::onRelease, this) >= 0) {
    release_.reset(s);
    // A new defer source is one-shot already; this only says so.
    (void)sd_event_source_set_enabled(s, SD_EVENT_ONESHOT);
  }
}

int SystemBus::onRelease(sd_event_source*, void* self) {
  auto& s = *static_cast<SystemBus*>(self);
  s.dead_.reset();
  s.release_.reset();
  return 0;
}

void SystemBus::armRetry() {
  if (retryTimer_ || !loop_) return;
  sd_event_source* s = nullptr;
  // The accuracy of a quarter lets the loop merge wake-ups: with the default 10 s, the retry comes
  // 10 to 12.5 s after arming.
  if (const int r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, retry_, retry_ / 4,
                                               &SystemBus::onRetry, this);
      r < 0)
    log::warning(r, "cannot schedule connecting to the system bus again");
  else
    retryTimer_.reset(s);
}

int SystemBus::onRetry(sd_event_source*, std::uint64_t, void* self) {
  auto& s = *static_cast<SystemBus*>(self);
  // armRetry() does nothing while a timer is held, so without this reset a failed connect() would
  // schedule no further retry.
  s.retryTimer_.reset();
  s.connect();
  return 0;
}

}  // namespace kr
