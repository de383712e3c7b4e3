#pragma once

// The events of one read() of an inotify descriptor, one at a time.

#include <cstring>

#include <sys/inotify.h>
#include <sys/types.h>

namespace kr {

// Calls fn(event, name) for each event in the `n` bytes that a read gave;
// `name` is NUL-terminated, and empty for an event of the watched folder
// itself. The events are copied out, so the buffer needs no alignment.
template <typename Fn>
void forEachInotifyEvent(const char* buffer, ssize_t n, Fn fn) {
  for (ssize_t at = 0; at < n;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = event.len > 0 ? buffer + at + sizeof event : "";
    at += static_cast<ssize_t>(sizeof event + event.len);
    fn(event, name);
  }
}

}  // namespace kr
