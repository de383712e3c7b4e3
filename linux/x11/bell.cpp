#include "linux/x11/bell.h"

namespace kr {

void beep(XcbLibrary& xcb) {
  XcbConnection c = xcb.connect();
  if (!c) return;
  const Xcb& x = xcb.functions();
  // Checked, so that the request has reached the server before we hang up.
  const XcbPtr<xcb_generic_error_t> error(
      x.xcb_request_check(c.get(), x.xcb_bell_checked(c.get(), 0)));
}

}  // namespace kr
