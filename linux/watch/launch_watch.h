#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "services/launch_reports.h"
#include "services/running_programs.h"

namespace kr {

// Reports the rival applications launched from now on, by identifier.
//
// Two sources: with systemd's user manager on the session bus, every new
// app-* unit (UnitNew after Subscribe) gives the application ID in its name
// at once; and each check() compares the running identifiers with the last
// check's, which also finds programs that run in no such unit. A launch
// that both see is reported once (LaunchReports).
class LaunchWatch {
 public:
  struct Handlers {
    // The rival applications launched, by identifier.
    std::function<void(const std::vector<std::string>& identifiers)> launched;
    // The processes that a check saw start (pids, ascending).
    std::function<void(const std::vector<long>& pids)> started;
    // Every app-* unit that appears, rival or not.
    std::function<void(std::string_view unit)> appUnit;
  };

  // session: the session bus attached to the caller's loop, or null.
  LaunchWatch(sd_bus* session, Handlers handlers);
  LaunchWatch(const LaunchWatch&) = delete;
  LaunchWatch& operator=(const LaunchWatch&) = delete;

  // Takes note of what runs already, which is no launch. Listing every
  // process takes a while, so the launch leaves it until the tray item
  // is up; the first check() does it if nothing did before.
  void begin();

  // The periodic look at the running identifiers.
  void check();

 private:
  static int onUnitNew(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onMatchInstalled(sd_bus_message* m, void* self, sd_bus_error* error);

  Handlers handlers_;
  RunningIdentifiers processes_;
  BusSlot unitNew_;
  BusSlot subscribe_;
  LaunchReports reports_;
  bool begun_ = false;
};

}  // namespace kr
