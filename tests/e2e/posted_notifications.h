/*
 * Asks the notification double for its recorded calls and decodes the answer, an array of (tav): a
 * time, then the call's arguments as variants. postedNotifications turns each Notify call into a
 * Posted, while capabilityQueries only counts entries. An sd-bus message is read through a cursor
 * that moves forward, so the reads must follow the argument order of Notify, and each container
 * entered must be left before the next value.
 */
#pragma once

// What the notification daemon double (dbusmock's "notification_daemon"
// template) was asked to show, in the order of the Notify calls.
//
//   auto shown = kr::test::postedNotifications(notifyMock.bus());  // nullopt: no answer
//   kr::test::capabilityQueries(notifyMock.bus());                 // -1: no answer

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr::test {

// Fields stand in the argument order of Notify, which is also the order they are read in. Strings
// are copies, so a Posted outlives the reply.
struct Posted {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // string hints only
  std::int32_t expire = 0;
};

namespace detail {

// One "v" of a recorded call holding a basic value of `type`.
template <typename T>
inline bool readVariant(sd_bus_message* m, char type, T* out) {
  // sd-bus wants the variant's contents as a terminated signature, so 's' becomes "s". T has to
  // fit the type code: const char* for 's', uint32_t for 'u', int32_t for 'i'.
  const char contents[2] = {type, 0};
  return sd_bus_message_enter_container(m, 'v', contents) > 0 &&
         sd_bus_message_read_basic(m, type, out) > 0 && sd_bus_message_exit_container(m) >= 0;
}

// The pointer read points into the message, hence the copy. On failure out is left as it was.
inline bool readStringVariant(sd_bus_message* m, std::string& out) {
  const char* s = nullptr;
  if (!readVariant(m, 's', &s)) return false;
  out = s;
  return true;
}

}  // namespace detail

// An empty vector means the double answered and nothing was posted; nullopt means the call failed
// or the reply could not be decoded.
inline std::optional<std::vector<Posted>> postedNotifications(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.DBus.Mock", "GetMethodCalls", error.get(), &reply, "s",
                         "Notify") < 0)
    return std::nullopt;
  BusMessage owned(reply);
  std::vector<Posted> out;
  if (sd_bus_message_enter_container(reply, 'a', "(tav)") < 0) return std::nullopt;
  int r;
  // Positive for an entered call, 0 at the end of the array, negative on error; r is kept so that
  // the check after the loop can tell the last two apart.
  while ((r = sd_bus_message_enter_container(reply, 'r', "tav")) > 0) {
    Posted p;
    std::uint64_t when = 0;
    const char* s = nullptr;
    if (sd_bus_message_read(reply, "t", &when) < 0 ||
        sd_bus_message_enter_container(reply, 'a', "v") < 0 ||
        !detail::readStringVariant(reply, p.appName) ||
        !detail::readVariant(reply, 'u', &p.replacesId) ||
        !detail::readStringVariant(reply, p.icon) || !detail::readStringVariant(reply, p.summary) ||
        !detail::readStringVariant(reply, p.body))
      return std::nullopt;
    // Actions are an array inside a variant, which readVariant cannot read, so two containers are
    // entered here and two left after the loop, array first.
    if (sd_bus_message_enter_container(reply, 'v', "as") <= 0 ||
        sd_bus_message_enter_container(reply, 'a', "s") < 0)
      return std::nullopt;
    while (sd_bus_message_read_basic(reply, 's', &s) > 0) p.actions.emplace_back(s);
    if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0)
      return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'v', "a{sv}") <= 0 ||
        sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
      return std::nullopt;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      const char* contents = nullptr;
      // Peeking gives the signature inside the variant without moving the cursor, so the value can
      // still be read or skipped.
      if (sd_bus_message_read(reply, "s", &key) < 0 ||
          sd_bus_message_peek_type(reply, nullptr, &contents) < 0)
        return std::nullopt;
      if (contents && std::string(contents) == "s") {
        std::string value;
        if (!detail::readStringVariant(reply, value)) return std::nullopt;
        // A hint of another type, such as a byte, is skipped whole instead: leaving it unread
        // would make the exit from the dictionary entry fail.
        p.hints[key] = value;
      } else if (sd_bus_message_skip(reply, "v") < 0) {
        return std::nullopt;
      }
      if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0)
      return std::nullopt;
    if (!detail::readVariant(reply, 'i', &p.expire)) return std::nullopt;
    // Leaves the argument array, then the struct, which puts the cursor at the next recorded call.
    if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0)
      return std::nullopt;
    out.push_back(std::move(p));
  }
  if (r < 0) return std::nullopt;
  return out;
}

// How often the daemon double was asked for its capabilities: the
// application asks once its launch is through, before it tells of rivals.
inline long capabilityQueries(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.DBus.Mock", "GetMethodCalls", error.get(), &reply, "s",
                         "GetCapabilities") < 0)
    return -1;
  BusMessage owned(reply);
  long n = 0;
  // Skipping one whole (tav) at a time counts without decoding: three recorded calls give three
  // positive results, then 0 ends the loop.
  if (sd_bus_message_enter_container(reply, 'a', "(tav)") < 0) return -1;
  while (sd_bus_message_skip(reply, "(tav)") > 0) ++n;
  return n;
}

}  // namespace kr::test
