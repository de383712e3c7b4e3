#pragma once

#include <cstdint>
#include <functional>

#include <systemd/sd-event.h>

#include "linux/os/event_loop.h"

namespace kr {

// A repeating timer on CLOCK_MONOTONIC. It keeps a fixed schedule (every
// `interval` from its start) and may fire up to `accuracy` late, which lets
// the kernel group its wake-ups with others.
//
// A timer that cannot be set up, or set for its next time, would leave its
// owner without the checks it counts on: `failed` is told the error (a
// negative errno value), at construction or later; the timer is then off.
class PeriodicTimer {
 public:
  PeriodicTimer(sd_event* loop, std::uint64_t intervalUsec, std::uint64_t accuracyUsec,
                std::function<void()> fire, std::function<void(int r)> failed = {});
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  bool armed() const { return source_ != nullptr; }

 private:
  static int onTime(sd_event_source* s, std::uint64_t usec, void* self);
  void fail(int r);

  std::uint64_t interval_;
  std::function<void()> fire_;
  std::function<void(int)> failed_;
  EventSource source_;
};

}  // namespace kr
