#pragma once

#include "artwork/cairo_handles.h"
#include "engine/enums.h"

namespace kr::AppIcon {

// The menu glyph of look drawn on a transparent px x px ARGB32 surface
// (premultiplied), the design space scaled to fill it.
CairoSurface menuSurface(Look look, int px);

}  // namespace kr::AppIcon
