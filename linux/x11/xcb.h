#pragma once

// The X client library, loaded the first time the program talks to an X
// server instead of when it starts: a Wayland session, or one that never
// follows full-screen windows or the shortcut, never maps it. Small owners
// for its handles and for the malloc'd replies, errors and events it hands
// out.

#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>

#include "linux/os/shared_library.h"

namespace kr {

// Every function of libxcb and libxcb-keysyms that the program calls.
#define KR_XCB_FUNCTIONS(F)            \
  F(xcb_connect)                       \
  F(xcb_disconnect)                    \
  F(xcb_connection_has_error)          \
  F(xcb_get_setup)                     \
  F(xcb_setup_roots_iterator)          \
  F(xcb_screen_next)                   \
  F(xcb_get_file_descriptor)           \
  F(xcb_flush)                         \
  F(xcb_request_check)                 \
  F(xcb_poll_for_event)                \
  F(xcb_poll_for_queued_event)         \
  F(xcb_poll_for_reply)                \
  F(xcb_intern_atom)                   \
  F(xcb_get_property)                  \
  F(xcb_get_property_value)            \
  F(xcb_get_property_value_length)     \
  F(xcb_change_window_attributes)      \
  F(xcb_grab_key_checked)              \
  F(xcb_ungrab_key)                    \
  F(xcb_get_modifier_mapping)          \
  F(xcb_get_modifier_mapping_reply)    \
  F(xcb_get_modifier_mapping_keycodes) \
  F(xcb_get_input_focus)               \
  F(xcb_get_input_focus_reply)         \
  F(xcb_bell_checked)                  \
  F(xcb_key_symbols_alloc)             \
  F(xcb_key_symbols_free)              \
  F(xcb_key_symbols_get_keycode)

// The functions, each typed as its declaration in xcb's headers says.
struct Xcb {
// `name` is the member's declarator, which takes no parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KR_XCB_MEMBER(name) decltype(&::name) name = nullptr;
  KR_XCB_FUNCTIONS(KR_XCB_MEMBER)
#undef KR_XCB_MEMBER
};

struct XcbDisconnect {
  const Xcb* x = nullptr;
  void operator()(xcb_connection_t* c) const { x->xcb_disconnect(c); }
};
struct XcbKeySymbolsFree {
  const Xcb* x = nullptr;
  void operator()(xcb_key_symbols_t* k) const { x->xcb_key_symbols_free(k); }
};
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};

using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;
using XcbKeySymbols = std::unique_ptr<xcb_key_symbols_t, XcbKeySymbolsFree>;

// A reply, error, event or keycode list that xcb allocated with malloc.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

class XcbLibrary {
 public:
  // libxcb-keysyms brings libxcb with it.
  static constexpr const char* kFile = "libxcb-keysyms.so.1";

  // Nothing is loaded yet. `file` is the library to load, by soname or path.
  explicit XcbLibrary(std::string file = kFile) : file_(std::move(file)) {}
  XcbLibrary(const XcbLibrary&) = delete;
  XcbLibrary& operator=(const XcbLibrary&) = delete;

  // Connects to $DISPLAY, loading the library on the first call that has
  // a display to go to. Null when no display is set, when the library
  // cannot be loaded (logged the first time, with error() saying why) or
  // when the server cannot be reached or has no default screen. `root`
  // receives that screen's root window. The connection must not outlive
  // the library.
  XcbConnection connect(xcb_window_t* root = nullptr);

  // The functions; set once connect() has loaded the library.
  const Xcb& functions() const { return xcb_; }
  const std::string& error() const { return error_; }

 private:
  bool load();

  std::string file_;
  SharedLibrary handle_;
  Xcb xcb_;
  std::string error_;
};

}  // namespace kr
