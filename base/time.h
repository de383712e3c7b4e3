#pragma once

namespace kr {

// An instant is seconds since the Unix epoch; a duration is seconds.
// The engine only compares, subtracts and adds them, and never reads a clock.
using Instant = double;
using Duration = double;

}  // namespace kr
