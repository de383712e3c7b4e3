#pragma once

// Waiting for a well-known name on a bus to gain or lose its owner.
//
//   bool kr::test::waitForBusName(sd_bus* bus, const std::string& name,
//                                 std::chrono::milliseconds timeout);
//   bool kr::test::waitForBusNameGone(sd_bus* bus, const std::string& name,
//                                     std::chrono::milliseconds timeout);
//
// Both return true as soon as the name is owned (resp. has no owner) and
// false when the timeout passes first. They never auto-start a service. They
// dispatch the bus's queued messages while waiting (sd_bus_process), so any
// handlers the test installed on `bus` may run meanwhile.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <systemd/sd-bus.h>

namespace kr::test {

namespace detail {

inline int nameHasOwner(sd_bus* bus, const std::string& name) {
  sd_bus_error error{nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name.c_str());
  sd_bus_error_free(&error);
  int has = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return r < 0 ? r : has != 0;
}

inline bool waitForOwnership(sd_bus* bus, const std::string& name, bool owned,
                             std::chrono::milliseconds timeout) {
  if (!bus) return false;
  // Subscribe before asking, so that a change between the two is not missed.
  const std::string match =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      name + "'";
  sd_bus_slot* slot = nullptr;
  sd_bus_add_match(bus, &slot, match.c_str(), nullptr, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool reached = false;
  for (;;) {
    const int has = nameHasOwner(bus, name);
    if (has >= 0 && (has == 1) == owned) {
      reached = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Drain what is queued, then sleep until something arrives (the match
    // wakes us on a change; the 100 ms cap covers a failed subscription).
    int r;
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto nap = std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(100));
    sd_bus_wait(bus, static_cast<uint64_t>(nap.count()));
  }
  sd_bus_slot_unref(slot);
  return reached;
}

}  // namespace detail

inline bool waitForBusName(sd_bus* bus, const std::string& name,
                           std::chrono::milliseconds timeout) {
  return detail::waitForOwnership(bus, name, true, timeout);
}

inline bool waitForBusNameGone(sd_bus* bus, const std::string& name,
                               std::chrono::milliseconds timeout) {
  return detail::waitForOwnership(bus, name, false, timeout);
}

}  // namespace kr::test
