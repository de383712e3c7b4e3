#pragma once

// Reads a string property of the running copy's control interface.

#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "tests/e2e/running_app.h"

namespace kr::test {

inline constexpr const char* kControlPath = "/org/kavunaruro/KavunaRuro";
inline constexpr const char* kControlInterface = "org.kavunaruro.KavunaRuro1";

// The property's value, or the error's name in parentheses.
inline std::string stringProperty(sd_bus* bus, const char* name) {
  char* value = nullptr;
  BusError error;
  if (sd_bus_get_property_string(bus, kApplicationId, kControlPath, kControlInterface, name,
                                 error.get(), &value) < 0)
    return "(" + std::string(error.name() ? error.name() : "?") + ")";
  std::string out = value;
  std::free(value);
  return out;
}

}  // namespace kr::test
