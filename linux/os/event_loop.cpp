/*
 * Drives sd-event loops by hand against a steady-clock deadline, testing the caller's condition
 * before each round over the loops.
 */
#include "linux/os/event_loop.h"

#include <algorithm>
#include <chrono>

namespace kr {

bool runUntil(const std::vector<sd_event*>& loops, const std::function<bool()>& done,
              std::uint64_t timeoutUsec) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUsec);
  // With several loops each gets a short turn, so none waits on another's.
  const std::uint64_t turn = loops.size() > 1 ? 10'000 : timeoutUsec;
  while (!done()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero() || loops.empty()) return false;
    const auto leftUsec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    // What is left caps the turn: with two loops and 4000 µs to go, each waits at most 4000, not
    // 10'000.
    for (sd_event* loop : loops)
      if (!loop || sd_event_run(loop, std::min(turn, leftUsec)) < 0) return false;
  }
  return true;
}

}  // namespace kr
