#include "linux/sleep_watch.h"

#include <ctime>
#include <utility>

#include <fcntl.h>

#include "linux/logind.h"

namespace kr {
namespace {

std::int64_t microseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

}  // namespace

SleepWatch::SleepWatch(sd_bus* system, Handlers handlers)
    : bus_(system), handlers_(std::move(handlers)), clocks_(asleepSoFar()) {
  follow();
}

void SleepWatch::follow() {
  if (!bus_) return;
  sd_bus_slot* slot = nullptr;
  // Subscribed without waiting for the bus daemon's answer.
  if (sd_bus_match_signal_async(bus_, &slot, kLogind, kLogindPath, kLogindManager,
                                "PrepareForSleep", &SleepWatch::onPrepareForSleep, nullptr,
                                this) >= 0)
    signal_.reset(slot);
  takeDelayLock();
}

void SleepWatch::setBus(sd_bus* system) {
  if (system == bus_) return;
  signal_.reset();
  lockCall_.reset();
  // logind knew this lock through the old bus; a new one is asked for.
  lock_.reset();
  // A sleep announced on the old bus is not ended on the new one; the clocks
  // still tell the periodic check about it.
  sleeping_ = false;
  bus_ = system;
  follow();
}

std::int64_t SleepWatch::asleepSoFar() {
  return microseconds(CLOCK_BOOTTIME) - microseconds(CLOCK_MONOTONIC);
}

bool SleepWatch::sleptUnnoticed() { return clocks_.slept(asleepSoFar()) && !sleeping_; }

void SleepWatch::takeDelayLock() {
  if (!bus_ || lockCall_) return;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_, &raw, kLogind, kLogindPath, kLogindManager, "Inhibit") <
      0)
    return;
  BusMessage m(raw);
  // A missing logind is not started for this.
  if (sd_bus_message_set_auto_start(m.get(), 0) < 0) return;
  if (sd_bus_message_append(m.get(), "ssss", "sleep", "KavunaRuro",
                            "Notes the time before the machine sleeps", "delay") < 0)
    return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus_, &slot, m.get(), &SleepWatch::onLockReply, this, 0) >= 0)
    lockCall_.reset(slot);
}

int SleepWatch::onLockReply(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<SleepWatch*>(self);
  w->lockCall_.reset();
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  int fd = -1;
  if (sd_bus_message_read(m, "h", &fd) < 0) return 0;
  // The message owns fd; keep a copy of our own.
  Fd lock(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  // A sleep that began while the call was on its way must not wait for us.
  if (!w->sleeping_) w->lock_ = std::move(lock);
  return 0;
}

int SleepWatch::onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<SleepWatch*>(self);
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  if (start) {
    if (w->sleeping_) return 0;
    w->sleeping_ = true;
    if (w->handlers_.willSleep) w->handlers_.willSleep();
    // Done with what had to happen before the sleep: let it go ahead.
    w->lock_.reset();
    w->lockCall_.reset();
  } else {
    if (!w->sleeping_) return 0;
    w->sleeping_ = false;
    w->clocks_.restart(asleepSoFar());  // this sleep is reported here, not by the clocks
    w->takeDelayLock();
    if (w->handlers_.didRuro) w->handlers_.didRuro();
  }
  return 0;
}

}  // namespace kr
