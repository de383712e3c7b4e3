#pragma once

// Small owners for xcb handles and the malloc'd replies, errors and events
// that xcb hands out.

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace kr {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct XcbKeySymbolsFree {
  void operator()(xcb_key_symbols_t* k) const { xcb_key_symbols_free(k); }
};
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};

using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;
using XcbKeySymbols = std::unique_ptr<xcb_key_symbols_t, XcbKeySymbolsFree>;

// A reply, error, event or keycode list that xcb allocated with malloc.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// Connects to $DISPLAY; null when there is no usable display. `screen`
// receives the default screen's number.
inline XcbConnection xcbConnect(int* screen = nullptr) {
  XcbConnection c(xcb_connect(nullptr, screen));
  if (c && xcb_connection_has_error(c.get())) c.reset();
  return c;
}

}  // namespace kr
