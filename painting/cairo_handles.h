#pragma once

#include <memory>

#include <cairo.h>

namespace kr {

// Owners of cairo's reference-counted handles: destruction drops the one
// reference they hold.
struct CairoSurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoContextRelease {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextRelease>;

// A transparent ARGB32 image of width x height pixels. cairo never returns
// null: a failed creation yields a surface in an error status, which every
// later call ignores; check cairo_surface_status where it matters.
inline CairoSurface makeImageSurface(int width, int height) {
  return CairoSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

inline CairoContext makeContext(cairo_surface_t* target) {
  return CairoContext(cairo_create(target));
}

}  // namespace kr
