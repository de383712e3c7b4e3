/*
 * Compares the battery charge with a limit; an unknown charge is low only from limit 100.
 */
#include "services/power.h"

#include "services/power_supplies.h"

namespace kr {

bool Power::low(std::int64_t limit) const {
  return limit > 0 && onBattery && percent.value_or(100) <= limit;
}

Power Power::read(const std::filesystem::path& root) { return PowerSupplies(root).read(); }

}  // namespace kr
