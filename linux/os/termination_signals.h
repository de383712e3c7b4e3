#pragma once

#include <functional>

#include <systemd/sd-event.h>

#include "linux/os/event_loop.h"

namespace kr {

// SIGTERM, SIGINT and SIGHUP (the terminal closing), delivered through the
// event loop instead of interrupting whatever runs: all three are blocked
// for the process and read from the loop's signalfd.
class TerminationSignals {
 public:
  TerminationSignals(sd_event* loop, std::function<void()> terminate);
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static int onSignal(sd_event_source* s, const struct signalfd_siginfo* info, void* self);

  std::function<void()> terminate_;
  EventSource term_;
  EventSource interrupt_;
  EventSource hangUp_;
};

}  // namespace kr
