#include "linux/watch/launch_watch.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/log.h"
#include "linux/bus/services.h"
#include "services/rivals.h"
#include "services/running_programs.h"

namespace kr {
namespace {}  // namespace

LaunchWatch::LaunchWatch(sd_bus* session, Handlers handlers) : handlers_(std::move(handlers)) {
  if (!session) return;
  sd_bus_slot* slot = nullptr;
  if (const int r = sd_bus_match_signal_async(
          session, &slot, kSystemdUser.destination, kSystemdUser.path, kSystemdUser.interface,
          "UnitNew", &LaunchWatch::onUnitNew, &LaunchWatch::onMatchInstalled, this);
      r < 0) {
    if (!closedBus(session, r))
      log::warning(r, "cannot follow the applications that the user manager starts");
    return;
  }
  unitNew_.reset(slot);
  // The manager sends UnitNew only to subscribers. Without a manager the
  // call fails, and nothing is started for it; its answer tells nothing we
  // need, but sd-bus wants someone to hand it to.
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(session, &raw, kSystemdUser.destination, kSystemdUser.path,
                                     kSystemdUser.interface, "Subscribe") < 0)
    return;
  const BusMessage call(raw);
  if (sd_bus_message_set_auto_start(raw, 0) < 0) return;
  slot = nullptr;
  auto ignore = [](sd_bus_message*, void*, sd_bus_error*) { return 0; };
  if (sd_bus_call_async(session, &slot, raw, ignore, nullptr, 0) >= 0) subscribe_.reset(slot);
}

int LaunchWatch::onMatchInstalled(sd_bus_message* m, void*, sd_bus_error*) {
  // The periodic check still finds what starts, only later.
  if (!sd_bus_message_is_method_error(m, nullptr)) return 0;
  const int error = sd_bus_message_get_errno(m);
  if (!closedBus(sd_bus_message_get_bus(m), -error))
    log::warning(-error, "cannot follow the applications that the user manager starts");
  return 0;
}

void LaunchWatch::begin() {
  if (begun_) return;
  begun_ = true;
  processes_.refresh();  // what runs already is no launch
}

void LaunchWatch::check() {
  if (!begun_) {
    begin();
    return;
  }
  // Also with the user manager: a program started from a terminal, or by a
  // launcher that makes no scope, gets no app-* unit.
  const std::vector<std::string> fresh = processes_.refresh();
  if (handlers_.started && !processes_.started().empty()) handlers_.started(processes_.started());
  // One identifier for each rival found, to be named by the receiver.
  std::vector<std::string> names;
  std::vector<std::string> identifiers;
  for (const std::string& id : fresh) {
    const std::vector<std::string> name = Others::names({id});
    if (name.empty() || std::find(names.begin(), names.end(), name.front()) != names.end())
      continue;
    names.push_back(name.front());
    identifiers.push_back(id);
  }
  std::vector<std::string> report;
  for (const std::string& name : reports_.checkFound(names))
    report.push_back(identifiers[std::find(names.begin(), names.end(), name) - names.begin()]);
  if (!report.empty() && handlers_.launched) handlers_.launched(report);
}

int LaunchWatch::onUnitNew(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<LaunchWatch*>(self);
  const char* unit = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(m, "so", &unit, &path) < 0 || !unit) return 0;
  const std::optional<std::string> id = unitApplicationId(unit);
  if (!id) return 0;
  if (w->handlers_.appUnit) w->handlers_.appUnit(unit);
  const std::vector<std::string> name = Others::names({*id});
  if (name.empty()) return 0;  // not a rival: nothing to tell
  if (w->reports_.unitAppeared(name.front()) && w->handlers_.launched) w->handlers_.launched({*id});
  return 0;
}

}  // namespace kr
