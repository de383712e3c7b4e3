/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of one callback, made from the event loop as
 * ordinary code instead of inside an asynchronous signal handler.
 */
#include "linux/termination_signals.h"

#include <csignal>
#include <cstddef>
#include <iterator>
#include <utility>

namespace kr {

TerminationSignals::TerminationSignals(sd_event* loop, std::function<void()> terminate)
    : terminate_(std::move(terminate)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // sd-event only takes signals that nobody else can catch first.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  EventSource* sources[] = {&term_, &interrupt_, &hangUp_};
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  // The two arrays run in parallel: index 1 pairs SIGINT with interrupt_. `this` is the callback's
  // userdata, so the object must keep its address while the sources live.
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    sd_event_source* s = nullptr;
    if (sd_event_add_signal(loop, &s, signals[i], &TerminationSignals::onSignal, this) >= 0)
      sources[i]->reset(s);
  }
}

int TerminationSignals::onSignal(sd_event_source*, const struct signalfd_siginfo*, void* self) {
  auto* t = static_cast<TerminationSignals*>(self);
  if (t->terminate_) t->terminate_();
  return 0;
}

}  // namespace kr
