/*
 * Opens connections to the user and system bus, null on failure, and asks the bus daemon whether a
 * name has an owner; a failed query also reads as false.
 */
#include "services/linux/bus.h"

namespace kr {

Bus openSessionBus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  return Bus(b);
}

Bus openSystemBus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_system(&b) < 0) return nullptr;
  return Bus(b);
}

bool hasOwner(sd_bus* bus, const char* name) {
  if (!bus) return false;
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", error.get(), &reply,
                                   "s", name);
  BusMessage owned(reply);
  if (r < 0) return false;
  // sd-bus stores a "b" as a full int, so a bool here would be overrun.
  int has = 0;
  if (sd_bus_message_read(reply, "b", &has) < 0) return false;
  return has != 0;
}

}  // namespace kr
