#pragma once

// The fixed clock of the menu and controller tests: Tokyo, which keeps no
// summer time, on 2026-11-13.

#include <chrono>

#include <date/tz.h>

#include "base/time.h"

namespace kr::test {

inline const date::time_zone* tokyo() { return date::locate_zone("Asia/Tokyo"); }

// 2026-11-13 at h:m:00 Tokyo time, plus whole days.
inline Instant at(int h, int m, int days = 0) {
  using namespace std::chrono;
  const date::local_seconds local =
      date::local_days{date::year{2026} / 11 / 13} + date::days{days} + hours{h} + minutes{m};
  return static_cast<double>(tokyo()->to_sys(local).time_since_epoch().count());
}

}  // namespace kr::test
