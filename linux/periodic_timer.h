#pragma once

#include <cstdint>
#include <functional>

#include <systemd/sd-event.h>

#include "linux/bus.h"

namespace kr {

// A repeating timer on CLOCK_MONOTONIC. It keeps a fixed schedule (every
// `interval` from its start) and may fire up to `accuracy` late, which lets
// the kernel group its wake-ups with others.
class PeriodicTimer {
 public:
  PeriodicTimer(sd_event* loop, std::uint64_t intervalUsec, std::uint64_t accuracyUsec,
                std::function<void()> fire);
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  bool armed() const { return source_ != nullptr; }

 private:
  static int onTime(sd_event_source* s, std::uint64_t usec, void* self);

  std::uint64_t interval_;
  std::function<void()> fire_;
  EventSource source_;
};

}  // namespace kr
