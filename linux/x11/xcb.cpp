/*
 * Loads the X client library on demand and opens connections through it. connect() calls load()
 * when a display is named and no handle is held yet; load() fills the function table that
 * connect() and the connection's deleter share. A failed load leaves its message in error_, which
 * keeps later calls from trying again.
 */
#include "linux/x11/xcb.h"

#include <dlfcn.h>

#include "base/log.h"

namespace kr {

bool XcbLibrary::load() {
  SharedLibrary handle = loadLibrary(file_.c_str());
  if (!handle) {
    error_ = "cannot load the X client library: " + loaderError();
    return false;
  }
  Xcb x;
  bool all = true;
  // dlsym answers with an object pointer; POSIX has it hold functions too.
#define KR_XCB_BIND(name)                                                       \
  x.name = reinterpret_cast<decltype(x.name)>(dlsym(handle.get(), #name));      \
  if (!x.name && all) {                                                         \
    error_ = "cannot use the X client library " + file_ + ": " + loaderError(); \
    all = false;                                                                \
  }
  KR_XCB_FUNCTIONS(KR_XCB_BIND)
#undef KR_XCB_BIND
  if (!all) return false;
  // Stored only once every name has resolved, so a failed load leaves xcb_ all null.
  xcb_ = x;
  handle_ = std::move(handle);
  return true;
}

XcbConnection XcbLibrary::connect(xcb_window_t* root) {
  XcbConnection none(nullptr, XcbDisconnect{&xcb_});
  // xcb_connect() would find no display either; nothing is loaded for it.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return none;
  if (!handle_) {
    if (!error_.empty()) return none;  // tried, and told, once
    if (!load()) {
      log::warning(error_);
      return none;
    }
  }
  int screen = 0;
  XcbConnection c(xcb_.xcb_connect(nullptr, &screen), XcbDisconnect{&xcb_});
  // xcb_connect() reports failure through a connection in an error state, which c still
  // disconnects on return.
  if (!c || xcb_.xcb_connection_has_error(c.get())) return none;
  auto roots = xcb_.xcb_setup_roots_iterator(xcb_.xcb_get_setup(c.get()));
  // Screen 1 of 2 takes one step and leaves rem at 1; a number past the end runs rem down to 0.
  for (; roots.rem > 0 && screen > 0; --screen) xcb_.xcb_screen_next(&roots);
  if (roots.rem <= 0) return none;
  if (root) *root = roots.data->root;
  return c;
}

}  // namespace kr
