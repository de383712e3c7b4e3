#include <cstddef>
#include <cstring>

#include "artwork/glyph_geometry.h"
#include "painting/menu_surface.h"
#include "painting/painter.h"
#include "painting/png.h"

namespace kr::AppIcon {

namespace {

// Calls pixel(word) for each pixel of the px x px surface, row by row from
// the top. ARGB32 keeps each pixel as one native-endian word, alpha on top,
// colour premultiplied.
template <typename Pixel>
void eachPixel(cairo_surface_t* surface, int px, Pixel pixel) {
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  // Rows lie stride bytes apart, which may be more than 4 * px, so the offset is never taken from
  // the width.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < px; ++y) {
    for (int x = 0; x < px; ++x) {
      std::uint32_t word;
      std::memcpy(&word, pixels + static_cast<std::ptrdiff_t>(y) * stride + 4 * std::ptrdiff_t{x},
                  sizeof word);
      pixel(word);
    }
  }
}

std::size_t area(int px) { return static_cast<std::size_t>(px) * static_cast<std::size_t>(px); }

// The glyph drawn with the square of the design space at (left, top) of the
// given side filling the px x px surface; what lies outside is cut off.
CairoSurface framedSurface(Look look, int px, const glyph::Frame& frame) {
  CairoSurface surface = makeImageSurface(px, px);
  CairoContext cr = makeContext(surface.get());
  cairo_scale(cr.get(), px / frame.side, px / frame.side);
  cairo_translate(cr.get(), -frame.left, -frame.top);
  drawMenu(cr.get(), look);
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

CairoSurface menuSurface(Look look, int px) { return framedSurface(look, px, {0, 0, 100}); }

CairoSurface traySurface(Look look, int px) { return framedSurface(look, px, glyph::kTrayFrame); }

PixelMap menuPixels(Look look, int size) {
  PixelMap map;
  if (size <= 0) return map;
  const CairoSurface surface = menuSurface(look, size);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return map;
  map.data.reserve(area(size));
  eachPixel(surface.get(), size, [&map](std::uint32_t word) {
    const auto alpha = static_cast<std::uint8_t>(word >> 24);
    map.data.push_back(alpha);
    // Every alpha is stored, but only 129 and up is counted.
    if (alpha > 128) ++map.count;
  });
  return map;
}

std::vector<std::uint8_t> pixmapArgb(Look look, int px) {
  std::vector<std::uint8_t> argb;
  if (px <= 0) return argb;
  const CairoSurface surface = traySurface(look, px);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return argb;
  argb.reserve(4 * area(px));
  eachPixel(surface.get(), px, [&argb](std::uint32_t word) {
    const std::uint32_t a = word >> 24;
    // cairo keeps colour premultiplied; the tray wants it straight.
    const auto straight = [a](std::uint32_t premultiplied) {
      return static_cast<std::uint8_t>(a == 0 ? 0 : (premultiplied * 255 + a / 2) / a);
    };
    argb.push_back(static_cast<std::uint8_t>(a));
    argb.push_back(straight((word >> 16) & 0xFF));
    argb.push_back(straight((word >> 8) & 0xFF));
    argb.push_back(straight(word & 0xFF));
  });
  return argb;
}

std::vector<std::uint8_t> menuPng(Look look, int px) {
  if (px <= 0) return {};
  const CairoSurface surface = menuSurface(look, px);
  return encodePng(surface.get());
}

}  // namespace kr::AppIcon
