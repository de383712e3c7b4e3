#pragma once

// Small owners for the sd-bus handles, and the calls every bus client shares.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.h"
#include "base/log.h"
#include "linux/os/event_loop.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kr {

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};

using Bus = std::unique_ptr<sd_bus, BusUnref>;
using BusMessage = std::unique_ptr<sd_bus_message, MessageUnref>;
using BusSlot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  const sd_bus_error* get() const { return &error_; }
  bool isSet() const { return sd_bus_error_is_set(&error_); }
  const char* name() const { return error_.name; }
  const char* message() const { return error_.message; }

 private:
  sd_bus_error error_{nullptr, nullptr, 0};
};

// Connections to the user's session bus and the system bus; null when absent.
Bus openSessionBus();
Bus openSystemBus();

// How long a call waits for a desktop service: long enough for a busy one,
// short enough that a hung one cannot freeze what waits for it.
inline constexpr std::uint64_t kCallTimeoutUsec = 3'000'000;

// Whether a call that failed with `r` (a negative errno) failed only because
// the bus has closed: the user logged out, or the bus daemon went. That is
// no news for the log. `bus` may be null where it is not at hand.
bool closedBus(sd_bus* bus, int r);

// The answer to a subscription made with sd_bus_add_match_async or
// sd_bus_match_signal_async: a refusal is logged as "what: cause", unless the
// bus has closed, which fails every pending call and is no news. Without an
// answer handler of its own, sd-bus would close the whole connection instead.
void logRefusedMatch(sd_bus_message* answer, std::string_view what);

// The answer handler for a subscription whose refusal only needs telling;
// `What` is a character array of its own.
template <const char* What>
int matchAnswered(sd_bus_message* answer, void*, sd_bus_error*) {
  logRefusedMatch(answer, What);
  return 0;
}

// Subscribes to the signals a match rule selects, without waiting for the
// bus daemon: null when the rule cannot be sent, with "What: cause" logged
// unless the bus has closed; a later refusal is logged by matchAnswered.
// For example
//   constexpr char kFollowPlayers[] = "cannot follow the media players";
//   owners_ = subscribe<kFollowPlayers>(bus, rule, onSignal, this);
template <const char* What>
BusSlot subscribe(sd_bus* bus, const char* rule, sd_bus_message_handler_t handler, void* userdata) {
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_add_match_async(bus, &slot, rule, handler, &matchAnswered<What>, userdata);
  if (r < 0 && !closedBus(bus, r)) log::warning(r, What);
  return BusSlot(r < 0 ? nullptr : slot);
}

// The same for one signal, named by its sender (null: any), path,
// interface and member.
template <const char* What>
BusSlot subscribe(sd_bus* bus, const char* sender, const char* path, const char* interface,
                  const char* member, sd_bus_message_handler_t handler, void* userdata) {
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_match_signal_async(bus, &slot, sender, path, interface, member, handler,
                                          &matchAnswered<What>, userdata);
  if (r < 0 && !closedBus(bus, r)) log::warning(r, What);
  return BusSlot(r < 0 ? nullptr : slot);
}

// The match rule for the bus daemon's NameOwnerChanged signal about `name`,
// or about every name below it with `below` (arg0namespace).
std::string nameOwnerChangedRule(std::string_view name, bool below = false);

// A call to the bus daemon's `method` (GetNameOwner, NameHasOwner…) about
// `name`; null when it cannot be built, with sd-bus's negative errno in
// `error` when one is given.
BusMessage newDaemonCall(sd_bus* bus, const char* method, const char* name, int* error = nullptr);

// Whether a well-known name has an owner now, without auto-starting it.
bool hasOwner(sd_bus* bus, const char* name);

// Waits, at most `timeoutUsec`, until the bus daemon has handled every
// message this connection sent before: it answers them in the order they
// came. 0, or the negative errno of a call that failed or timed out.
int catchUpWithDaemon(sd_bus* bus, std::uint64_t timeoutUsec);

// Text from another process (an error's name or message), made safe for one
// log line: control characters become spaces, and it is cut at 200 bytes.
std::string printable(const char* text);

// The unique name of the connection that owns `name` now; empty when it has
// no owner or the bus does not answer.
std::string nameOwner(sd_bus* bus, const char* name);

}  // namespace kr
