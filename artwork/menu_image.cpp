#include <cstring>

#include "artwork/menu_surface.h"
#include "artwork/status_glyph.h"

namespace kr::AppIcon {

std::vector<std::uint8_t> pixmapArgb(Look look, int px) {
  std::vector<std::uint8_t> argb;
  if (px <= 0) return argb;
  const CairoSurface surface = menuSurface(look, px);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return argb;
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  argb.reserve(4 * static_cast<std::size_t>(px) * static_cast<std::size_t>(px));
  for (int y = 0; y < px; ++y) {
    for (int x = 0; x < px; ++x) {
      std::uint32_t word;
      std::memcpy(&word, pixels + static_cast<std::ptrdiff_t>(y) * stride + 4 * std::ptrdiff_t{x},
                  sizeof word);
      const std::uint32_t a = word >> 24;
      // cairo keeps colour premultiplied; the tray wants it straight.
      const auto straight = [a](std::uint32_t premultiplied) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : (premultiplied * 255 + a / 2) / a);
      };
      argb.push_back(static_cast<std::uint8_t>(a));
      argb.push_back(straight((word >> 16) & 0xFF));
      argb.push_back(straight((word >> 8) & 0xFF));
      argb.push_back(straight(word & 0xFF));
    }
  }
  return argb;
}

MenuImage menuImage(Look look) {
  MenuImage image{symbolicIconName(look), symbolicSvg(look), std::string(description(look)), {}};
  for (const int px : kPixmapSizes) image.pixmaps.push_back(Pixmap{px, pixmapArgb(look, px)});
  return image;
}

}  // namespace kr::AppIcon
