#pragma once

#include <cstdint>
#include <functional>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "linux/bus/bus.h"

namespace kr {

// The connection to the system bus, attached to the loop, and opened again
// when it is lost (the bus daemon restarted or dropped us). While there is
// none, a new one is tried every `retryUsec`.
//
// Whoever uses the connection follows it through `changed`: called on the
// loop with null when it is lost (drop everything that belongs to it: slots,
// calls, locks logind knew through it) and with the new connection once one
// is open; never from the constructor or the destructor.
class SystemBus {
 public:
  static constexpr std::uint64_t kRetryUsec = 10'000'000;

  using Changed = std::function<void(sd_bus*)>;

  SystemBus(sd_event* loop, Changed changed, std::uint64_t retryUsec = kRetryUsec);
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // The open connection, or null.
  sd_bus* get() const { return bus_.get(); }

  // Opens a connection now when there is none; true when one is open.
  bool connect();

 private:
  static int onDisconnected(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onRetry(sd_event_source* s, std::uint64_t usec, void* self);
  static int onRelease(sd_event_source* s, void* self);
  bool open();
  void lose();
  void armRetry();

  sd_event* loop_;
  std::uint64_t retry_;
  Changed changed_;
  Bus bus_;
  BusSlot disconnected_;
  // A lost connection, closed from the loop rather than inside its own
  // dispatch.
  Bus dead_;
  EventSource release_;
  EventSource retryTimer_;
  bool setUpFailed_ = false;  // since the last connection that worked
};

}  // namespace kr
