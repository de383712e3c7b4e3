#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace kr {

// Makes a StatusNotifierItem known to the tray: owns the bus name
// "org.kde.StatusNotifierItem-<pid>-1" (falling back to the connection's
// unique name) and registers it with org.kde.StatusNotifierWatcher, again
// whenever a watcher appears or restarts. Without a watcher it waits; nothing
// here blocks the loop.
class SniRegistration {
 public:
  // `later` takes the item's bus name now and leaves the registration to
  // announce(): for a program that has yet to learn whether it is the one
  // copy that runs, and wants both answers in one round trip.
  enum class Announce { now, later };
  explicit SniRegistration(sd_bus* bus, Announce when = Announce::now);
  ~SniRegistration();
  SniRegistration(const SniRegistration&) = delete;
  SniRegistration& operator=(const SniRegistration&) = delete;

  // Registers the item with the watcher there is, and with each one that
  // appears from now on. Once; later calls do nothing.
  void announce();

  // Runs `missing` once, from `loop`, when no watcher has shown itself
  // within `usec` from now (no panel shows status icons). The timer goes as
  // soon as a watcher answers or appears, and after it has run; a watcher
  // that comes later still gets the item at once. Once per registration.
  void whenNoWatcher(sd_event* loop, std::uint64_t usec, std::function<void()> missing);

  // Whether the current watcher accepted the item.
  bool registered() const;
  // The name registered with the watcher; empty until the bus name is settled.
  const std::string& service() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
