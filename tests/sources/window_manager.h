#pragma once
// A test's stand-in for an X window manager, on the test's own display
// connection: it creates windows and keeps _NET_ACTIVE_WINDOW and
// _NET_WM_STATE as a manager does.

#include <cstdint>
#include <string_view>
#include <vector>

#include "linux/x11/xcb.h"
#include "tests/support/x_client.h"

namespace kr::test {

// The window manager's side: windows and the properties it keeps.
class WindowManager {
 public:
  WindowManager() {
    int screen = 0;
    conn_ = connectXClient(&screen);
    if (!conn_) return;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(conn_.get()));
    for (; roots.rem > 0 && screen > 0; --screen) xcb_screen_next(&roots);
    root_ = roots.data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    state_ = atom("_NET_WM_STATE");
    fullscreen_ = atom("_NET_WM_STATE_FULLSCREEN");
    above_ = atom("_NET_WM_STATE_ABOVE");
  }
  bool ok() const { return conn_ && root_ != 0; }
  xcb_window_t root() const { return root_; }

  xcb_window_t create() {
    const xcb_window_t w = xcb_generate_id(conn_.get());
    xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, w, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(conn_.get(), w);
    sync();
    return w;
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(conn_.get(), w);
    sync();
  }
  void activate(xcb_window_t w) {
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1,
                        &w);
    sync();
  }
  // Sets the window's states: always one other than full screen, as real
  // managers do.
  void setFullscreen(xcb_window_t w, bool on) {
    std::vector<xcb_atom_t> states{above_};
    if (on) states.push_back(fullscreen_);
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, w, state_, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    sync();
  }
  // The event masks that all clients together select on a window.
  std::uint32_t allEventMasks(xcb_window_t w) {
    const XcbPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        conn_.get(), xcb_get_window_attributes(conn_.get(), w), nullptr));
    return a ? a->all_event_masks : 0;
  }

 private:
  xcb_atom_t atom(std::string_view name) {
    const XcbPtr<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_.get(),
        xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return r ? r->atom : 0;
  }
  void sync() {
    const XcbPtr<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
  }

  XClient conn_;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = 0, state_ = 0, fullscreen_ = 0, above_ = 0;
};

}  // namespace kr::test
