#include "linux/os/periodic_timer.h"

#include <ctime>
#include <utility>

namespace kr {

PeriodicTimer::PeriodicTimer(sd_event* loop, std::uint64_t intervalUsec, std::uint64_t accuracyUsec,
                             std::function<void()> fire, std::function<void(int r)> failed)
    : interval_(intervalUsec), fire_(std::move(fire)), failed_(std::move(failed)) {
  sd_event_source* s = nullptr;
  const int r = sd_event_add_time_relative(loop, &s, CLOCK_MONOTONIC, interval_, accuracyUsec,
                                           &PeriodicTimer::onTime, this);
  if (r < 0) {
    fail(r);
    return;
  }
  source_.reset(s);
}

void PeriodicTimer::fail(int r) {
  source_.reset();
  if (failed_) failed_(r);
}

int PeriodicTimer::onTime(sd_event_source* s, std::uint64_t usec, void* self) {
  auto* t = static_cast<PeriodicTimer*>(self);
  // The next firing follows the schedule, not the moment this one ran; after
  // a stall that skipped whole periods it starts over from now.
  std::uint64_t now = 0;
  // Inside a dispatch the loop always has a time; 0 would keep the schedule.
  (void)sd_event_now(sd_event_source_get_event(s), CLOCK_MONOTONIC, &now);
  std::uint64_t next = usec + t->interval_;
  if (next <= now) next = now + t->interval_;
  int r = sd_event_source_set_time(s, next);
  if (r >= 0) r = sd_event_source_set_enabled(s, SD_EVENT_ONESHOT);
  if (r < 0) {
    t->fail(r);
    return 0;
  }
  if (t->fire_) t->fire_();
  return 0;
}

}  // namespace kr
