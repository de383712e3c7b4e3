/*
 * Blocks the signals that ask to quit, then gives each its own source on the loop, all leading to
 * one callback. A signal that cannot be added is logged and the others still work.
 */
#include "linux/os/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "base/log.h"

namespace kr {

TerminationSignals::TerminationSignals(sd_event* loop, std::function<void()> terminate)
    : terminate_(std::move(terminate)) {
  // The mask belongs to the calling thread, and threads it starts later inherit it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // sd-event only takes signals that nobody else can catch first.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    log::warning(-errno, "cannot block the signals that ask to quit");
    return;
  }
  // The three arrays run in parallel, so an entry's position must match in all.
  EventSource* sources[] = {&term_, &interrupt_, &hangUp_};
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  const char* names[] = {"SIGTERM", "SIGINT", "SIGHUP"};
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    sd_event_source* s = nullptr;
    if (const int r =
            sd_event_add_signal(loop, &s, signals[i], &TerminationSignals::onSignal, this);
        r < 0)
      log::warning(r, std::string("cannot quit cleanly on ") + names[i]);
    else
      sources[i]->reset(s);
  }
}

int TerminationSignals::onSignal(sd_event_source*, const struct signalfd_siginfo*, void* self) {
  auto* t = static_cast<TerminationSignals*>(self);
  if (t->terminate_) t->terminate_();
  // A negative result would make sd-event disable the source; zero keeps it ready for another
  // signal.
  return 0;
}

}  // namespace kr
