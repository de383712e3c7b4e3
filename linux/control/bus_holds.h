#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

#include "app/control.h"
#include "base/fd.h"
#include "linux/bus/bus.h"

namespace kr {

// The holds that other processes keep through the control interface, each a
// source of automatic sessions for `control`. A plain hold lasts while its
// caller stays on the bus; a process hold while the process lives, whoever
// handed it over (a command-line copy hands one over and leaves). Only the
// connection that took a hold may release it.
//
// Nothing is watched without holds: each caller's bus watch (one match
// rule) goes with its last plain hold, each process watch with its hold.
class BusHolds {
 public:
  enum class Result {
    ok,
    invalid,    // a bad reason, descriptor or cookie; nothing changed
    tooMany,    // the caller holds kMaxPerCaller already, all callers kMaxHolds, or
                // a process hold would take a descriptor kept in reserve
    noProcess,  // the process has ended already
  };

  static constexpr std::size_t kMaxPerCaller = 64;
  // Holds outlive their callers (a process hold, a caller that reconnects):
  // this bounds them all together.
  static constexpr std::size_t kMaxHolds = 256;
  // Descriptors a process hold may never take, so that the settings, the
  // statistics and the desktop's services can always be reached.
  static constexpr long kReservedDescriptors = 128;

  // `bus` (attached to its event loop) and `control` must outlive the holds.
  BusHolds(sd_bus* bus, Control& control);
  ~BusHolds();
  BusHolds(const BusHolds&) = delete;
  BusHolds& operator=(const BusHolds&) = delete;

  // The sender of `call` takes a hold; `cookie` names it on success.
  Result hold(sd_bus_message* call, const std::string& why, std::uint32_t& cookie);
  // The same for the life of the process behind `pidfd`, which the call owns.
  Result holdWhileProcess(sd_bus_message* call, int pidfd, const std::string& why,
                          std::uint32_t& cookie);
  Result release(sd_bus_message* call, std::uint32_t cookie);

  // Tells each caller whose plain hold a stop by hand has set aside since
  // the last time, once, so that it does not go on to hold by itself when
  // this copy quits. Cheap: a look at each hold.
  void tellSetAside();

  std::size_t size() const { return holds_.size(); }

 private:
  struct Hold {
    BusHolds* owner;
    std::uint32_t cookie;
    std::string holder;  // the unique name of the connection that took it
    SourceKind kind;
    Fd pidfd;
    EventSource exit;
    bool toldSetAside = false;
  };
  // A caller with plain holds: its NameOwnerChanged subscription, and the
  // look-up that tells whether it left before the subscription was in place.
  struct Caller {
    BusHolds* owner;
    std::string name;
    BusSlot left;
    BusSlot lookup;
  };

  static int onProcessExit(sd_event_source* s, int fd, std::uint32_t events, void* hold);
  static int onCallerLeft(sd_bus_message* m, void* caller, sd_bus_error* error);
  static int onCallerLookedUp(sd_bus_message* m, void* caller, sd_bus_error* error);

  // A cookie that no hold uses now.
  std::uint32_t freshCookie();
  // Whether `holder` may take no more holds.
  bool full(const std::string& holder) const;
  // Watches the caller's presence on the bus for its plain holds, without
  // waiting for the bus daemon.
  bool track(const std::string& holder);
  // Ends a hold and drops the watches nothing needs any more.
  void end(std::uint32_t cookie);
  void callerGone(const std::string& name);

  sd_bus* bus_;
  Control& control_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::unique_ptr<Hold>> holds_;
  std::map<std::string, std::unique_ptr<Caller>> callers_;
};

}  // namespace kr
