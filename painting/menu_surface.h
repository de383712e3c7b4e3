#pragma once

#include "engine/enums.h"
#include "painting/cairo_handles.h"

namespace kr::AppIcon {

// The menu glyph of look drawn on a transparent px x px ARGB32 surface
// (premultiplied), the design space scaled to fill it.
CairoSurface menuSurface(Look look, int px);

// The same glyph framed for the tray: glyph::kTrayFrame fills the surface.
CairoSurface traySurface(Look look, int px);

}  // namespace kr::AppIcon
