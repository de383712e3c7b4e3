#pragma once

#include <cstdint>

namespace kr {

// A sleep seen from the clocks alone. CLOCK_BOOTTIME counts the time the
// machine spent suspended and CLOCK_MONOTONIC does not, so the difference
// between the two grows by exactly the time asleep and stays put otherwise
// (both are slewed alike). Fed with that difference at each look.
class ClockSleep {
 public:
  // Growth of the difference that counts as a sleep; a real suspend lasts
  // whole seconds, and reading the two clocks one after the other can make
  // a few microseconds of difference.
  static constexpr std::int64_t kThresholdUsec = 1'000'000;

  // gapUsec: CLOCK_BOOTTIME - CLOCK_MONOTONIC now, in microseconds.
  explicit ClockSleep(std::int64_t gapUsec) : last_(gapUsec) {}

  // True when the difference grew by a sleep since the last look (or the
  // last restart).
  bool slept(std::int64_t gapUsec) {
    const bool grew = gapUsec - last_ > kThresholdUsec;
    last_ = gapUsec;
    return grew;
  }

  // A sleep up to now has been dealt with elsewhere.
  void restart(std::int64_t gapUsec) { last_ = gapUsec; }

 private:
  std::int64_t last_;
};

}  // namespace kr
