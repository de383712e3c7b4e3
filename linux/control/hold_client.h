#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr {

// A hold on the running tray copy (its `Hold(s why)`), through a bus
// connection of the caller's own: the copy keeps the machine awake until
// that connection closes, however this process ends. The hold follows the
// copy: when the copy leaves the bus the hold is gone, and a copy that
// appears later is asked again, until the copy tells that a stop by hand
// set the hold aside: from then on no copy is asked, for the rest of this
// object's life. Never starts the tray application.
class TrayHold {
 public:
  enum class State {
    asking,    // a request is on its way
    held,      // the running copy holds
    absent,    // no copy holds: none runs, it refused, or the bus is gone
    setAside,  // a stop by hand set the hold aside; the last state
  };

  // `session` must be attached to an event loop and outlive this object.
  // Starts in `asking` (or `absent` when the request cannot be sent);
  // `changed` runs at every later change of state. A copy that takes the
  // place of the one that held turns the state to `absent`, then `asking`.
  TrayHold(sd_bus* session, std::string why, std::function<void(State)> changed);
  TrayHold(const TrayHold&) = delete;
  TrayHold& operator=(const TrayHold&) = delete;

  State state() const { return state_; }

 private:
  static int onReply(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onDisconnected(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetAside(sd_bus_message* m, void* self, sd_bus_error* error);
  // Sends the request; false when it cannot be sent.
  bool send();
  void become(State s);

  sd_bus* bus_;
  std::string why_;
  std::function<void(State)> changed_;
  State state_ = State::asking;
  // The copy that holds (its unique name) and the hold's cookie there.
  std::string holder_;
  std::uint32_t cookie_ = 0;
  BusSlot setAsideWatch_;
  BusSlot ownerWatch_;
  BusSlot disconnectWatch_;
  BusSlot call_;
};

}  // namespace kr
