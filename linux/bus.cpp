/*
 * Opens bus connections, logs refused subscriptions and asks the bus daemon about name owners.
 * Both name queries go through callDaemon, which blocks until the reply or the timeout. They turn
 * a failed call into the answer for a name without owner, so callers cannot tell the two apart.
 */
#include "linux/bus.h"

#include <cerrno>

#include "base/log.h"

namespace kr {

namespace {

// Calls a method of the bus daemon itself; null on failure.
BusMessage callDaemon(sd_bus* bus, const char* method, const char* name) {
  if (!bus) return nullptr;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method) < 0)
    return nullptr;
  // Owns the message from here on, so each later return releases it.
  BusMessage owned(call);
  if (sd_bus_message_append(call, "s", name) < 0) return nullptr;
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus, call, kCallTimeoutUsec, error.get(), &reply) < 0) return nullptr;
  return BusMessage(reply);
}

}  // namespace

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

void logRefusedMatch(sd_bus_message* answer, std::string_view what) {
  if (!sd_bus_message_is_method_error(answer, nullptr)) return;
  if (sd_bus_is_open(sd_bus_message_get_bus(answer)) <= 0) return;
  const int error = sd_bus_message_get_errno(answer);
  // The log takes a negative errno: EACCES (13) is passed as -13, and an error without a number as
  // -EIO.
  log::warning(-(error > 0 ? error : EIO), what);
}

bool hasOwner(sd_bus* bus, const char* name) {
  BusMessage reply = callDaemon(bus, "NameHasOwner", name);
  // sd-bus stores a "b" as an int; a bool here would be too small.
  int has = 0;
  if (!reply || sd_bus_message_read(reply.get(), "b", &has) < 0) return false;
  return has != 0;
}

std::string nameOwner(sd_bus* bus, const char* name) {
  // Asking GetNameOwner about a name without owner is an error reply, which
  // is the answer "nobody" here.
  BusMessage reply = callDaemon(bus, "GetNameOwner", name);
  const char* owner = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "s", &owner) < 0 || !owner) return {};
  // The text lives inside the reply, so it is copied out before the reply is released.
  return owner;
}

}  // namespace kr
