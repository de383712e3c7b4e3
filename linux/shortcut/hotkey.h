#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "linux/bus/bus.h"
#include "linux/shortcut/portal_shortcut.h"
#include "linux/x11/xcb.h"

namespace kr {

// The system-wide shortcut control-option-command-W (Control+Alt+Super+W):
// grabbed on the X root window in an X session, bound through the desktop
// portal in a Wayland session (where an X grab would see keys only while an
// X window has the focus). Each press calls `action` on the event loop, never
// from inside the X event dispatch or a bus callback.
class HotKey {
 public:
  // `loop`, `xcb` (through which an X session's shortcut is grabbed) and
  // `session` (the session bus, attached to the loop; null in an X session)
  // must outlive the HotKey. Nothing is connected or grabbed yet. `changed`
  // is called on the loop, or from check(), when ok() or settled() changed
  // other than by set().
  HotKey(sd_event* loop, XcbLibrary& xcb, sd_bus* session = nullptr,
         std::function<void()> changed = nullptr);
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;
  ~HotKey();

  // Registers the shortcut when `on`, removes the registration otherwise.
  // Every call starts from a clean state; read ok() afterwards.
  void set(bool on);

  // False exactly when the most recent attempt to register failed, when the X
  // connection that held the shortcut was lost, and while the portal has not
  // yet bound it.
  bool ok() const { return portal_ ? portal_->ok() : ok_; }
  // False while the portal's answer is awaited.
  bool settled() const { return portal_ ? portal_->settled() : true; }
  // Whether the shortcut goes through the desktop portal.
  bool viaPortal() const { return portal_ != nullptr; }

  // The periodic check: an X shortcut whose connection was lost (or never
  // made) is grabbed again once the server can be reached.
  void check();

  // Whether the session is a Wayland one: XDG_SESSION_TYPE=wayland or
  // WAYLAND_DISPLAY set, whatever DISPLAY says.
  static bool waylandSession();

  // Called on the loop after each press; nothing happens while it is empty.
  // One per process, like the shortcut itself; set once at start-up.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static inline std::function<void()> action;
  static constexpr std::string_view label = "⌃⌥⌘W";

 private:
  struct Grab {
    xcb_keycode_t key;
    std::uint16_t modifiers;
  };

  bool connect();
  void install();
  void lost();
  void addDeferred();
  bool grab();
  void ungrab();
  void drop();
  void dispatch(bool readSocket);
  void pressed();

  static int onReadable(sd_event_source* s, int fd, std::uint32_t revents, void* self);
  static int onPrepare(sd_event_source* s, void* self);
  static int onDeferred(sd_event_source* s, void* self);

  sd_event* loop_;
  std::function<void()> changed_;
  std::unique_ptr<PortalShortcut> portal_;
  XcbLibrary* xcb_;
  const Xcb& x_;  // filled in once xcb_ has connected
  XcbConnection conn_;
  xcb_window_t root_ = 0;
  std::vector<Grab> ref_;  // the grabs that make up the registration; empty when none
  bool ok_ = true;
  bool wanted_ = false;  // the last set() asked for the shortcut
  bool installed_ = false;
  EventSource events_;    // the X connection's socket
  EventSource deferred_;  // runs the action on a later loop iteration
  unsigned pending_ = 0;  // presses whose action has not run yet
  xcb_keycode_t lastReleaseKey_ = 0;
  xcb_timestamp_t lastReleaseTime_ = 0;
};

}  // namespace kr
