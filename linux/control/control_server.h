#pragma once

#include <cstdint>
#include <optional>

#include <systemd/sd-bus.h>

#include "app/control.h"
#include "linux/bus/bus.h"
#include "linux/control/bus_holds.h"
#include "linux/control/interface.h"

namespace kr {

// The control interface on the session bus, served where
// linux/control/interface.h says.
class ControlServer {
 public:
  // `bus` (attached to the loop) and `control` must outlive the server.
  ControlServer(sd_bus* bus, Control& control);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Whether the object is exported.
  bool exported() const { return static_cast<bool>(slot_); }

  // The state may have changed: announce the properties that did.
  void changed();

 private:
  static int onStart(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onStartDefault(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onStartUntil(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onStop(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onToggle(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onExtend(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetDisplay(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onHold(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onHoldWhileProcess(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onRelease(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* self, sd_bus_error* error);

  static const sd_bus_vtable* vtable();
  int answer(sd_bus_message* call, ControlResult result, sd_bus_error* error);
  // Answers a hold's call, with its cookie when it took one.
  int answerHold(sd_bus_message* call, BusHolds::Result result, const std::uint32_t* cookie,
                 sd_bus_error* error);

  sd_bus* bus_;
  Control& control_;
  // Before the slot, which goes first: no call can reach the holds once
  // they are gone.
  BusHolds holds_;
  BusSlot slot_;
  std::optional<ControlState> announced_;
};

}  // namespace kr
