#include "linux/periodic_timer.h"

#include <ctime>
#include <utility>

namespace kr {

PeriodicTimer::PeriodicTimer(sd_event* loop, std::uint64_t intervalUsec, std::uint64_t accuracyUsec,
                             std::function<void()> fire)
    : interval_(intervalUsec), fire_(std::move(fire)) {
  sd_event_source* s = nullptr;
  if (sd_event_add_time_relative(loop, &s, CLOCK_MONOTONIC, interval_, accuracyUsec,
                                 &PeriodicTimer::onTime, this) >= 0)
    source_.reset(s);
}

int PeriodicTimer::onTime(sd_event_source* s, std::uint64_t usec, void* self) {
  auto* t = static_cast<PeriodicTimer*>(self);
  // The next firing follows the schedule, not the moment this one ran; after
  // a stall that skipped whole periods it starts over from now.
  std::uint64_t now = 0;
  sd_event_now(sd_event_source_get_event(s), CLOCK_MONOTONIC, &now);
  std::uint64_t next = usec + t->interval_;
  if (next <= now) next = now + t->interval_;
  sd_event_source_set_time(s, next);
  sd_event_source_set_enabled(s, SD_EVENT_ONESHOT);
  if (t->fire_) t->fire_();
  return 0;
}

}  // namespace kr
