/*
 * Draws the menu glyph with cairo and reduces the picture to its alpha channel, counting the
 * pixels more than half opaque.
 */
#include <cstring>

#include "artwork/app_icon.h"
#include "artwork/menu_surface.h"

namespace kr::AppIcon {

CairoSurface menuSurface(Look look, int px) {
  CairoSurface surface = makeImageSurface(px, px);
  CairoContext cr = makeContext(surface.get());
  cairo_scale(cr.get(), px / 100.0, px / 100.0);
  drawMenu(cr.get(), look);
  // Cairo may hold drawing back; the flush completes it before the bytes are read directly.
  cairo_surface_flush(surface.get());
  return surface;
}

PixelMap menuPixels(Look look, int size) {
  PixelMap map;
  if (size <= 0) return map;
  const CairoSurface surface = menuSurface(look, size);
  // A failed surface gives the same empty map as a size of zero.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return map;
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  map.data.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // ARGB32 keeps each pixel as one native-endian word, alpha on top.
      std::uint32_t word;
      // Rows lie stride bytes apart, which cairo may make more than 4 * size.
      std::memcpy(&word, pixels + static_cast<std::ptrdiff_t>(y) * stride + 4 * std::ptrdiff_t{x},
                  sizeof word);
      const auto alpha = static_cast<std::uint8_t>(word >> 24);
      map.data.push_back(alpha);
      if (alpha > 128) ++map.count;
    }
  }
  return map;
}

}  // namespace kr::AppIcon
