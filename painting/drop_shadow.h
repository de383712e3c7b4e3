#pragma once

#include <cairo.h>

#include "painting/cairo_handles.h"

namespace kr {

struct DropShadow {
  double opacity;  // of the black shadow, 0..1
  double offsetY;  // pixels, positive = downward
  // Blur extent in pixels. The Gaussian's sigma is blur / 2, the reading
  // that CSS shadows also give a blur value: the soft edge then spreads
  // over about the blur on either side (plus or minus two sigma holds 95 %).
  double blur;
};

// A new ARGB32 surface of the layer's size: the layer composited once over a
// black shadow made from its alpha, shifted by offsetY and blurred. What
// falls outside the canvas is cut off.
CairoSurface withDropShadow(cairo_surface_t* layer, const DropShadow& shadow);

}  // namespace kr
