#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kr {

// Where the kernel lists the power supplies.
inline constexpr const char* kPowerSupplyClass = "/sys/class/power_supply";

// Whether the machine runs on its battery, and its charge when readable.
struct Power {
  bool onBattery = false;
  std::optional<std::int64_t> percent;  // not clamped; may exceed 100

  // limit > 0, on battery, and percent (100 when absent) <= limit.
  bool low(std::int64_t limit) const;

  // Reads the power supplies under `root` (sysfs layout) once. Never fails:
  // without a battery, onBattery is false and percent absent. A caller that
  // reads again and again keeps a PowerSupplies instead.
  static Power read(const std::filesystem::path& root = kPowerSupplyClass);

  bool operator==(const Power&) const = default;
};

}  // namespace kr
