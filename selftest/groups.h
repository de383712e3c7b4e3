#pragma once

// The check groups that run() strings together, in the order they run.

#include <cstdint>
#include <iosfwd>

#include "artwork/painting.h"
#include "base/time.h"
#include "engine/core.h"
#include "services/power.h"

namespace kr::SelfTest {

// Fixed instants: T0 is 2027-01-15 08:00 UTC.
inline constexpr Instant T0 = 1'800'000'000;
inline constexpr Instant T2 = T0 + 2'000'000;
inline constexpr Instant T3 = T0 + 4'000'000;

inline Power mains(std::int64_t percent) { return Power{false, percent}; }
inline Power battery(std::int64_t percent) { return Power{true, percent}; }
inline Power batteryWithoutPercent() { return Power{true, std::nullopt}; }

void sessionChecks(std::ostream& out);
// False, after printing what ran, when the fixed calendar cannot be made.
bool textChecks(std::ostream& out);
void batteryRuleChecks(std::ostream& out);
void powerInformation(std::ostream& out, const Power& power);
void othersChecks(std::ostream& out);
void engineAChecks(std::ostream& out, Core& a);
void engineBChecks(std::ostream& out, Core& b);
void engineAAgainChecks(std::ostream& out, Core& a);
void engineCChecks(std::ostream& out, Core& c);
void artworkChecks(std::ostream& out, const AppIcon::Painting* painting);

}  // namespace kr::SelfTest
