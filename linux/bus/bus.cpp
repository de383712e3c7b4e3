/*
 * Opens bus connections and holds the daemon calls, match rules and error handling that bus
 * clients share. The name queries run through callDaemon, which builds its message with
 * newDaemonCall and then blocks for the reply. They report a failed call as a name without owner,
 * while newDaemonCall and catchUpWithDaemon hand the errno back.
 */
#include "linux/bus/bus.h"

#include <cerrno>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {

namespace {

// Calls a method of the bus daemon itself; null on failure.
BusMessage callDaemon(sd_bus* bus, const char* method, const char* name) {
  if (!bus) return nullptr;
  const BusMessage call = newDaemonCall(bus, method, name);
  if (!call) return nullptr;
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus, call.get(), kCallTimeoutUsec, error.get(), &reply) < 0) return nullptr;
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
  log::warning(-(error > 0 ? error : EIO), what);
}

BusMessage newDaemonCall(sd_bus* bus, const char* method, const char* name, int* error) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kBusDaemon.destination, kBusDaemon.path,
                                         kBusDaemon.interface, method);
  BusMessage call(r < 0 ? nullptr : raw);
  // Runs only with a message in hand, so r keeps the errno of whichever step failed first.
  if (call) r = sd_bus_message_append(raw, "s", name);
  if (error) *error = r;
  if (r < 0) return nullptr;
  return call;
}

bool closedBus(sd_bus* bus, int r) {
  // The three codes decide even without a bus; another one, such as -ETIMEDOUT, counts only if the
  // bus is no longer open.
  return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || (bus && sd_bus_is_open(bus) <= 0);
}

std::string nameOwnerChangedRule(std::string_view name, bool below) {
  // With below, org.example gives arg0namespace='org.example', which matches org.example and
  // org.example.Player but not org.examples. The name goes in unescaped, so it must hold no quote.
  return std::string("type='signal',sender='") + kBusDaemon.destination + "',path='" +
         kBusDaemon.path + "',interface='" + kBusDaemon.interface + "',member='NameOwnerChanged'," +
         (below ? "arg0namespace='" : "arg0='") + std::string(name) + "'";
}

bool hasOwner(sd_bus* bus, const char* name) {
  BusMessage reply = callDaemon(bus, "NameHasOwner", name);
  int has = 0;
  if (!reply || sd_bus_message_read(reply.get(), "b", &has) < 0) return false;
  return has != 0;
}

int catchUpWithDaemon(sd_bus* bus, std::uint64_t timeoutUsec) {
  sd_bus_message* raw = nullptr;
  // Ping changes nothing and its reply is empty; only the reply's place in the order matters.
  int r = sd_bus_message_new_method_call(bus, &raw, kBusDaemon.destination, kBusDaemon.path,
                                         "org.freedesktop.DBus.Peer", "Ping");
  if (r < 0) return r;
  const BusMessage call(raw);
  BusError error;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, call.get(), timeoutUsec, error.get(), &reply);
  // Held only to be released; it stays null when the call fails.
  const BusMessage owned(reply);
  // A successful sd_bus_call may return a positive number, which becomes 0 here.
  return r < 0 ? r : 0;
}

std::string nameOwner(sd_bus* bus, const char* name) {
  // Asking GetNameOwner about a name without owner is an error reply, which
  // is the answer "nobody" here.
  BusMessage reply = callDaemon(bus, "GetNameOwner", name);
  const char* owner = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "s", &owner) < 0 || !owner) return {};
  return owner;
}

std::string printable(const char* text) {
  std::string out;
  // Null gives an empty string. The cast to unsigned keeps UTF-8 bytes: where char is signed, 0xE5
  // would be negative, fall below 0x20 and turn into a space.
  for (const char* p = text; p && *p && out.size() < 200; ++p)
    out += static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? ' ' : *p;
  return out;
}

}  // namespace kr
