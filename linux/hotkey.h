#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "linux/bus.h"
#include "linux/xcb.h"

namespace kr {

// The system-wide shortcut control-option-command-W (Control+Alt+Super+W),
// grabbed on the X root window. Each press calls `action` on the event loop,
// never from inside the X event dispatch.
class HotKey {
 public:
  // `loop` must outlive the HotKey. Nothing is connected or grabbed yet.
  explicit HotKey(sd_event* loop);
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;
  ~HotKey();

  // Registers the shortcut when `on`, removes the registration otherwise.
  // Every call starts from a clean state; read ok() afterwards.
  void set(bool on);

  // False exactly when the most recent attempt to register failed.
  bool ok() const { return ok_; }

  // Called on the loop after each press; nothing happens while it is empty.
  static inline std::function<void()> action;
  static constexpr std::string_view label = "⌃⌥⌘W";

 private:
  struct Grab {
    xcb_keycode_t key;
    std::uint16_t modifiers;
  };

  bool connect();
  void install();
  bool grab();
  void ungrab();
  void drop();
  void dispatch(bool readSocket);
  void pressed();

  static int onReadable(sd_event_source* s, int fd, std::uint32_t revents, void* self);
  static int onPrepare(sd_event_source* s, void* self);
  static int onDeferred(sd_event_source* s, void* self);

  sd_event* loop_;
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
