#include "linux/watch/sleep_watch.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {
namespace {

constexpr char kFollowSleep[] = "cannot follow the machine going to sleep";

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
  signal_ = subscribe<kFollowSleep>(bus_, kLogind.destination, kLogind.path, kLogind.interface,
                                    "PrepareForSleep", &SleepWatch::onPrepareForSleep, this);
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
  int r = sd_bus_message_new_method_call(bus_, &raw, kLogind.destination, kLogind.path,
                                         kLogind.interface, "Inhibit");
  const BusMessage m(raw);
  // A missing logind is not started for this.
  if (r >= 0) r = sd_bus_message_set_auto_start(raw, 0);
  if (r >= 0)
    r = sd_bus_message_append(raw, "ssss", "sleep", "KavunaRuro",
                              "Notes the time before the machine sleeps", "delay");
  sd_bus_slot* slot = nullptr;
  if (r >= 0) r = sd_bus_call_async(bus_, &slot, raw, &SleepWatch::onLockReply, this, 0);
  if (r < 0) {
    lockFailed(r);
    return;
  }
  lockCall_.reset(slot);
}

void SleepWatch::lockFailed(int r) {
  // Asked again after every wake: a refusal that repeats is told once.
  if (!lockRefused_) log::warning(r, "cannot take logind's delay lock for sleep");
  lockRefused_ = true;
}

int SleepWatch::onLockReply(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<SleepWatch*>(self);
  w->lockCall_.reset();
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    // Without logind there is no lock to take, and the clocks tell of every
    // sleep; a bus that closed fails every call, and is followed elsewhere.
    if (!sd_bus_error_has_names(e, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER) &&
        sd_bus_is_open(sd_bus_message_get_bus(m)) > 0)
      w->lockFailed(-sd_bus_message_get_errno(m));
    return 0;
  }
  int fd = -1;
  if (const int r = sd_bus_message_read(m, "h", &fd); r < 0) {
    w->lockFailed(r);
    return 0;
  }
  // The message owns fd; keep a copy of our own.
  Fd lock(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!lock) {
    w->lockFailed(-errno);
    return 0;
  }
  w->lockRefused_ = false;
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
