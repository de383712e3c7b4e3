#include "linux/termination_signals.h"

#include <csignal>
#include <utility>

namespace kr {

TerminationSignals::TerminationSignals(sd_event* loop, std::function<void()> terminate)
    : terminate_(std::move(terminate)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // sd-event only takes signals that nobody else can catch first.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sd_event_source* s = nullptr;
  if (sd_event_add_signal(loop, &s, SIGTERM, &TerminationSignals::onSignal, this) >= 0)
    term_.reset(s);
  s = nullptr;
  if (sd_event_add_signal(loop, &s, SIGINT, &TerminationSignals::onSignal, this) >= 0)
    interrupt_.reset(s);
}

int TerminationSignals::onSignal(sd_event_source*, const struct signalfd_siginfo*, void* self) {
  auto* t = static_cast<TerminationSignals*>(self);
  if (t->terminate_) t->terminate_();
  return 0;
}

}  // namespace kr
