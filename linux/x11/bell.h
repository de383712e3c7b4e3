#pragma once

#include "linux/x11/xcb.h"

namespace kr {

// The desktop's alert sound: the X11 bell where a display is reachable,
// otherwise nothing.
void beep(XcbLibrary& xcb);

}  // namespace kr
