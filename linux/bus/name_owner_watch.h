#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr {

// Follows who owns some well-known names on one bus: the bus daemon's
// NameOwnerChanged for each name, subscribed without waiting for the daemon.
// Owners are unique names ("" while a name has none).
//
// A subscription that cannot be made is logged once, naming `what` is
// followed and why; from then on changes may go unseen, so owners learnt
// before are not to be trusted (complete() turns false and `failed` runs).
// A bus that closed (the user logged out) fails every pending call: that is
// no news and is not logged.
class NameOwnerWatch {
 public:
  using Changed = std::function<void(const std::string& name, const std::string& oldOwner,
                                     const std::string& newOwner)>;

  NameOwnerWatch(sd_bus* bus, std::vector<std::string> names, std::string what, Changed changed,
                 std::function<void()> failed = {});
  NameOwnerWatch(const NameOwnerWatch&) = delete;
  NameOwnerWatch& operator=(const NameOwnerWatch&) = delete;
  ~NameOwnerWatch() = default;

  sd_bus* bus() const { return bus_; }
  bool follows(std::string_view name) const;
  // Whether every name's subscription stands (or is on its way).
  bool complete() const { return !failed_; }

 private:
  static int onChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onInstalled(sd_bus_message* m, void* self, sd_bus_error* error);
  void fail(int r, const sd_bus_error* error);

  sd_bus* bus_;
  std::vector<std::string> names_;
  std::string what_;
  Changed changed_;
  std::function<void()> failedHandler_;
  std::vector<BusSlot> slots_;
  bool failed_ = false;
};

}  // namespace kr
