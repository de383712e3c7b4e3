#pragma once

#include <chrono>

#include "base/time.h"

namespace kr {

// The wall clock as the engine counts time: the edge where the application
// reads the clock and hands the instant to pure logic.
inline Instant currentTime() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kr
