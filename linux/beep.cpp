#include "linux/beep.h"

#include "linux/xcb.h"

namespace kr {

void beep() {
  XcbConnection c = xcbConnect();
  if (!c) return;
  // Checked, so that the request has reached the server before we hang up.
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(c.get(), xcb_bell_checked(c.get(), 0)));
}

}  // namespace kr
