#pragma once

// A time zone whose rules cannot be read: the zone library opens a zone's
// file on first use and throws when it is missing or cut short, as during
// an upgrade of the zone database.

#include <new>

#include <date/tz.h>

namespace kr::test {

inline const date::time_zone* unreadableZone() {
  // The library's zone type cannot be destroyed outside the library; this
  // one lives as long as the test program.
  alignas(date::time_zone) static unsigned char storage[sizeof(date::time_zone)];
  static const date::time_zone* zone =
      ::new (storage) date::time_zone("Nowhere/Unreadable", date::detail::undocumented{});
  return zone;
}

}  // namespace kr::test
