/*
 * Measures a session against an instant: at end itself, 0 remains and it has expired.
 */
#include "engine/session.h"

namespace kr {

std::optional<Duration> Session::remaining(Instant t) const {
  if (!end) return std::nullopt;
  const Duration d = *end - t;
  return d >= 0 ? d : 0.0;
}

bool Session::expired(Instant t) const { return end && t >= *end; }

}  // namespace kr
