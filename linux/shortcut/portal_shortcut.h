#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "linux/bus/bus.h"

namespace kr {

// The global shortcut through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts), for Wayland sessions where no
// client may grab keys. Everything is asynchronous: set(true) creates a
// portal session with the one shortcut, asks which shortcuts the desktop
// already binds for it, and asks to bind it only when it is not among them;
// the answers come later, and `changed` reports the outcome.
class PortalShortcut {
 public:
  static constexpr const char* kShortcutId = "toggle";
  // The last element of the session's path, the same at every start: Plasma
  // 5.27 names the shortcut group after it (in kglobalshortcutsrc and System
  // Settings) when the portal knows no application id. A token is an object
  // path element: letters, digits and underscores.
  static constexpr const char* kSessionToken = "KavunaRuro";
  // A held key repeats its activation well within this (desktops start to
  // repeat after about half a second by default); an activation after a
  // longer quiet spell without a release in between is a new press.
  // kglobalaccel's invokeShortcut, for one, activates and never releases.
  static constexpr std::uint64_t kRepeatWindowUsec = 2'000'000;

  struct Handlers {
    std::function<void()> pressed;  // once per press, however long the key is held
    std::function<void()> changed;  // ok() or settled() changed outside set()
  };

  // `bus`: the session bus, attached to the loop; it must outlive this object.
  PortalShortcut(sd_bus* bus, Handlers handlers);
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;
  ~PortalShortcut();

  // Binds the shortcut when `on` (closing any earlier session first), closes
  // the portal session otherwise.
  void set(bool on);

  // True while off and once the portal has bound the shortcut; false while
  // the portal has not answered yet, and when it is missing or refused.
  bool ok() const { return state_ == State::off || state_ == State::bound; }
  // False while an answer of the portal is awaited.
  bool settled() const {
    return state_ != State::creating && state_ != State::listing && state_ != State::binding;
  }

 private:
  enum class State { off, creating, listing, binding, bound, failed };

  // Sends a request whose answer comes as a Response signal; append adds
  // the arguments, given the request's handle token.
  bool call(const char* method, const std::function<int(sd_bus_message*, const char*)>& append);
  bool watchResponse(const std::string& path);
  void list();
  void bind();
  void close();
  void finish(State state);

  static int onCallReply(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onResponse(sd_bus_message* m, void* self, sd_bus_error* error);
  // Whether a signal names this session and our shortcut.
  bool isOurs(sd_bus_message* m) const;
  static int onActivated(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onDeactivated(sd_bus_message* m, void* self, sd_bus_error* error);

  // The loop's CLOCK_MONOTONIC in microseconds, 0 without a loop.
  std::uint64_t now() const;
  std::string pathFor(const char* kind, const std::string& token) const;
  std::string nextToken(const char* kind);

  sd_bus* bus_;
  Handlers handlers_;
  State state_ = State::off;
  std::string session_;   // the portal session's object path; empty when none
  std::string expected_;  // the request whose Response is awaited
  unsigned tokens_ = 0;
  bool held_ = false;                // Activated came and Deactivated has not yet
  std::uint64_t lastActivated_ = 0;  // when, on the loop's CLOCK_MONOTONIC
  BusSlot call_;                     // the method call in flight
  BusSlot response_;                 // the match for the awaited Response
  BusSlot activated_, deactivated_;
};

}  // namespace kr
