#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "linux/bus/bus.h"
#include "linux/x11/xcb.h"

namespace kr {

// Whether the active window of an X session is full screen: the root's
// _NET_ACTIVE_WINDOW and that window's _NET_WM_STATE, as the window manager
// keeps them. Followed with PropertyNotify on the root and on the active
// window, on a display connection of its own, so that nothing of it is left
// on the server once it is gone. Every reply is awaited on the loop, never
// in a blocking round trip.
//
// A client may change those properties far faster than they can be asked
// for: only the latest value matters, so at most one question of each kind
// is on its way, and changes heard meanwhile ask it once more when its
// answer comes. Each turn of the loop takes a bounded number of events and
// leaves the rest to the next turn, so that the loop's other sources are
// served between them.
class FullscreenWatch {
 public:
  // Called on the loop with each change of the answer, never twice alike.
  using Report = std::function<void(bool fullscreen)>;

  // `loop` and `xcb` must outlive the watch. Connects to $DISPLAY at once;
  // see connected().
  FullscreenWatch(sd_event* loop, XcbLibrary& xcb, Report report);
  FullscreenWatch(const FullscreenWatch&) = delete;
  FullscreenWatch& operator=(const FullscreenWatch&) = delete;
  ~FullscreenWatch();

  // False when there was no display, or its connection failed since (the
  // answer then turned false); a new watch connects again.
  bool connected() const { return conn_ != nullptr; }
  // The failed result of the loop's call that should have followed the
  // display, or 0. A display that cannot be reached is no failure here.
  int failure() const { return failure_; }
  bool fullscreen() const { return fullscreen_; }

 private:
  enum class Ask { atoms, active, state };
  // A request whose reply is awaited, in the order sent: the three atoms at
  // the start, then at most one of each other kind.
  struct Pending {
    unsigned sequence;
    Ask ask;
    xcb_window_t window;
  };

  void askActive();
  void askState(xcb_window_t window);
  void follow(xcb_window_t window);
  void event(const xcb_generic_event_t& e);
  bool takeReply();
  void answer(bool fullscreen);
  void dispatch();
  void continueLater();
  void lost();
  static int onReadable(sd_event_source* s, int fd, std::uint32_t revents, void* self);
  static int onMore(sd_event_source* s, void* self);

  Report report_;
  const Xcb& x_;
  XcbConnection conn_;
  EventSource events_;
  sd_event* loop_;
  // Set while events are left over from a turn: takes them up at the next.
  EventSource more_;
  int failure_ = 0;
  xcb_window_t root_ = 0;
  xcb_atom_t activeAtom_ = 0;
  xcb_atom_t stateAtom_ = 0;
  xcb_atom_t fullscreenAtom_ = 0;
  xcb_window_t active_ = 0;  // the window whose state is followed; 0 for none
  std::deque<Pending> pending_;
  bool activeAsked_ = false;  // a question for the active window is on its way
  bool activeAgain_ = false;  // ... and it changed since that was sent
  bool stateAsked_ = false;   // likewise for the state of the active window
  bool stateAgain_ = false;
  bool fullscreen_ = false;
};

}  // namespace kr
