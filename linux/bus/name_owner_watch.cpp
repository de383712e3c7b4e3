/*
 * Each watched name gets its own match on the bus, and the matches share this object as the
 * callbacks' context. Later, while the bus is processed, the daemon's reply lands in onInstalled
 * and ownership signals in onChanged, which filters them by name before calling changed_. Failures
 * to send and refusals by the daemon both end in fail(), which acts on the first one only.
 */
#include "linux/bus/name_owner_watch.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"

namespace kr {

NameOwnerWatch::NameOwnerWatch(sd_bus* bus, std::vector<std::string> names, std::string what,
                               Changed changed, std::function<void()> failed)
    : bus_(bus),
      names_(std::move(names)),
      what_(std::move(what)),
      changed_(std::move(changed)),
      failedHandler_(std::move(failed)) {
  if (!bus_) return;
  for (const std::string& name : names_) {
    const std::string match = nameOwnerChangedRule(name);
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_match_async(bus_, &slot, match.c_str(), &NameOwnerWatch::onChanged,
                                         &NameOwnerWatch::onInstalled, this);
    if (r < 0) {
      // The failure handler can run from here, before the constructor has returned. The remaining
      // names are still tried, so changes to those can keep arriving.
      fail(r, nullptr);
      continue;
    }
    slots_.emplace_back(slot);
  }
}

bool NameOwnerWatch::follows(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

int NameOwnerWatch::onChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& w = *static_cast<NameOwnerWatch*>(self);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name) return 0;
  // The daemon sends what the rule selects; a signal that only looks like
  // it (another sender cannot pass the rule's sender) is still checked.
  if (!w.follows(name)) return 0;
  if (w.changed_) w.changed_(name, oldOwner ? oldOwner : "", newOwner ? newOwner : "");
  return 0;
}

int NameOwnerWatch::onInstalled(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& w = *static_cast<NameOwnerWatch*>(self);
  if (sd_bus_message_is_method_error(m, nullptr))
    w.fail(-sd_bus_message_get_errno(m), sd_bus_message_get_error(m));
  return 0;
}

void NameOwnerWatch::fail(int r, const sd_bus_error* error) {
  if (failed_) return;
  failed_ = true;
  // On a closed bus only the warning is skipped; the handler below still runs.
  if (sd_bus_is_open(bus_) > 0) {
    const std::string what = "cannot follow " + what_ + " on the bus";
    if (error && error->message && *error->message)
      log::warning(what + ": " + printable(error->message));
    else
      log::warning(r < 0 ? r : -EIO, what);
  }
  if (failedHandler_) failedHandler_();
}

}  // namespace kr
