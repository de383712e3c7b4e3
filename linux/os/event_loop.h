#pragma once

// Owners for the sd-event loop and its sources, which every room beneath the
// bus and above it runs on.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <systemd/sd-event.h>

namespace kr {

struct EventUnref {
  void operator()(sd_event* e) const { sd_event_unref(e); }
};
struct SourceUnref {
  void operator()(sd_event_source* s) const { sd_event_source_disable_unref(s); }
};

using EventLoop = std::unique_ptr<sd_event, EventUnref>;
using EventSource = std::unique_ptr<sd_event_source, SourceUnref>;

// Runs the loops, each in turn, until done() holds or `timeoutUsec` has
// passed; false then, or when a loop cannot run. For a caller that waits on
// purpose (the self-test); never from a handler of one of those loops, which
// cannot run then.
bool runUntil(const std::vector<sd_event*>& loops, const std::function<bool()>& done,
              std::uint64_t timeoutUsec);

}  // namespace kr
