#pragma once

#include <cstdint>
#include <functional>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "services/clock_sleep.h"

namespace kr {

// Tells its owner when the machine is about to sleep and when it has woken.
//
// With logind: PrepareForSleep(true/false) on the system bus. A "sleep" delay
// lock keeps the machine from sleeping until willSleep has run; it is released
// right after and taken again on wake.
// Without logind (or for a sleep logind did not announce): the gap between
// CLOCK_BOOTTIME and CLOCK_MONOTONIC grows exactly by the time spent asleep,
// so the periodic check asks sleptUnnoticed().
class SleepWatch {
 public:
  struct Handlers {
    std::function<void()> willSleep;
    std::function<void()> didRuro;
  };

  // system: the system bus attached to the caller's loop, or null.
  SleepWatch(sd_bus* system, Handlers handlers);
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // True once when the clocks show a sleep since the last call that logind
  // has not reported (and will not report: none is in progress).
  bool sleptUnnoticed();

  // Whether the delay lock is held now.
  bool holdsDelayLock() const { return static_cast<bool>(lock_); }

  // The system bus was lost (null) or opened anew: what was taken on the old
  // one is gone; the signal is followed and the delay lock taken on the new one.
  void setBus(sd_bus* system);

 private:
  static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onLockReply(sd_bus_message* m, void* self, sd_bus_error* error);
  void takeDelayLock();
  void lockFailed(int r);
  void follow();
  static std::int64_t asleepSoFar();

  sd_bus* bus_;
  Handlers handlers_;
  BusSlot signal_;
  BusSlot lockCall_;
  Fd lock_;
  bool sleeping_ = false;     // between PrepareForSleep(true) and (false)
  bool lockRefused_ = false;  // since the last lock taken; told once
  ClockSleep clocks_;         // CLOCK_BOOTTIME - CLOCK_MONOTONIC at the last look
};

}  // namespace kr
