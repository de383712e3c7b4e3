#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <date/date.h>

#include "tests/support/env_var.h"

namespace kr {

using test::EnvVar;

// Seconds since the epoch of a UTC date and time.
inline double utc(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  const date::sys_seconds t = date::sys_days(date::year(y) / date::month(m) / date::day(d)) +
                              hours(h) + minutes(mi) + seconds(s);
  return static_cast<double>(t.time_since_epoch().count());
}

}  // namespace kr
