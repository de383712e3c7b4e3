#pragma once

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace kr {

// The farthest a session's end may lie ahead: a hundred years of minutes, far
// beyond any session the user means and far inside what the clock texts and
// the calendar can show.
inline constexpr std::int64_t kMaxSessionMinutes = 100LL * 365 * 24 * 60;

// The session that runs now. plan: minutes > 0 chosen last, 0 without end,
// -1 for an end that is a fixed instant (clock time or extended).
struct Session {
  Instant start = 0;
  std::optional<Instant> end;
  std::int64_t plan = 0;

  // Time left at t: absent without end, never negative.
  std::optional<Duration> remaining(Instant t) const;
  // Whether the end has been reached at t; a session without end never expires.
  bool expired(Instant t) const;

  bool operator==(const Session&) const = default;
};

}  // namespace kr
