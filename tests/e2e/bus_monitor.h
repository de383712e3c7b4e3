#pragma once

// BusMonitor: a monitor connection (org.freedesktop.DBus.Monitoring) on the
// harness's private session bus that records every message it sees, so a
// test can tell what a process sent and in which order, even after that
// process has gone.
//
//   kr::test::BusMonitor monitor;     // before the traffic of interest
//   monitor.drain();                  // read what has arrived so far
//   monitor.seen()                    // [{type, sender, destination, interface, member, arg0}]

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr::test {

struct Seen {
  std::uint8_t type = 0;  // SD_BUS_MESSAGE_METHOD_CALL, _SIGNAL, ...
  std::string sender;
  std::string destination;
  std::string interface;
  std::string member;
  std::string arg0;  // the first argument when it is a string
};

class BusMonitor {
 public:
  BusMonitor() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    sd_bus* b = nullptr;
    if (!address || sd_bus_new(&b) < 0) return;
    bus_.reset(b);
    if (sd_bus_set_address(b, address) < 0 || sd_bus_set_monitor(b, 1) < 0 ||
        sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0) {
      bus_.reset();
      return;
    }
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(b, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.Monitoring", "BecomeMonitor") < 0) {
      bus_.reset();
      return;
    }
    BusMessage owned(call);
    BusError error;
    if (sd_bus_message_append(call, "asu", 0, 0u) < 0 ||
        sd_bus_call(b, call, 0, error.get(), nullptr) < 0)
      bus_.reset();
  }

  bool ok() const { return static_cast<bool>(bus_); }

  // Reads what has arrived until the connection has been quiet for `quiet`.
  const std::vector<Seen>& drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    if (!bus_) return seen_;
    for (;;) {
      sd_bus_message* m = nullptr;
      const int r = sd_bus_process(bus_.get(), &m);
      if (r < 0) break;
      if (m) {
        BusMessage owned(m);
        record(m);
        continue;
      }
      if (r > 0) continue;
      if (sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(quiet.count()) * 1000) <= 0) break;
    }
    return seen_;
  }

  const std::vector<Seen>& seen() const { return seen_; }

 private:
  void record(sd_bus_message* m) {
    Seen s;
    std::uint8_t type = 0;
    sd_bus_message_get_type(m, &type);
    s.type = type;
    auto text = [](const char* c) { return c ? std::string(c) : std::string(); };
    s.sender = text(sd_bus_message_get_sender(m));
    s.destination = text(sd_bus_message_get_destination(m));
    s.interface = text(sd_bus_message_get_interface(m));
    s.member = text(sd_bus_message_get_member(m));
    char t = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &t, &contents) > 0 && t == 's') {
      const char* arg = nullptr;
      if (sd_bus_message_read_basic(m, 's', &arg) > 0 && arg) s.arg0 = arg;
    }
    seen_.push_back(std::move(s));
  }

  Bus bus_;
  std::vector<Seen> seen_;
};

}  // namespace kr::test
