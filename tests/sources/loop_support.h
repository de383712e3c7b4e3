#pragma once
// Runs a test's own event loop until a condition holds, for a bounded time.

#include <chrono>

#include "linux/bus/bus.h"

namespace kr::test {

inline constexpr std::chrono::milliseconds kSourceTimeout = std::chrono::seconds(10);

// Runs `loop` until pred() holds or `timeout` passes; the last result.
template <typename Pred>
bool runUntil(sd_event* loop, Pred pred, std::chrono::milliseconds timeout = kSourceTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sd_event_run(loop, 20'000);
  }
}

}  // namespace kr::test
