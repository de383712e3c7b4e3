#pragma once
// A test's own X client, linked to libxcb directly: it plays the other
// applications and the window manager beside the code under test, which
// loads the library through its own XcbLibrary.

#include <memory>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace kr::test {

struct XClientDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct XClientKeySymbolsFree {
  void operator()(xcb_key_symbols_t* k) const { xcb_key_symbols_free(k); }
};

using XClient = std::unique_ptr<xcb_connection_t, XClientDisconnect>;
using XClientKeySymbols = std::unique_ptr<xcb_key_symbols_t, XClientKeySymbolsFree>;

// Connects to $DISPLAY; null when no display can be reached.
inline XClient connectXClient(int* screen = nullptr) {
  XClient c(xcb_connect(nullptr, screen));
  if (c && xcb_connection_has_error(c.get())) c.reset();
  return c;
}

}  // namespace kr::test
