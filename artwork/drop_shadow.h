#pragma once

#include <cairo.h>

#include "artwork/cairo_handles.h"

namespace kr {

struct DropShadow {
  double opacity;  // of the black shadow, 0..1
  double offsetY;  // pixels, positive = downward
  double blur;     // blur extent in pixels; the Gaussian's sigma is blur / 2
};

// A new ARGB32 surface of the layer's size: the layer composited once over a
// black shadow made from its alpha, shifted by offsetY and blurred. What
// falls outside the canvas is cut off.
CairoSurface withDropShadow(cairo_surface_t* layer, const DropShadow& shadow);

}  // namespace kr
