#include "painting/cairo_handles.h"
#include "painting/drop_shadow.h"
#include "painting/painter.h"
#include "painting/png.h"

namespace kr::AppIcon {

std::vector<std::uint8_t> png(int px) {
  if (px < 1) return {};
  // The icon is drawn into a layer of its own so that tile, cube and rays
  // cast one shadow together.
  CairoSurface layer = makeImageSurface(px, px);
  {
    CairoContext cr = makeContext(layer.get());
    const double inset = (100.0 * px) * (1.0 / 1024);
    cairo_translate(cr.get(), inset, 0.9 * inset);
    const double scale = ((824.0 * px) * (1.0 / 1024)) / 100;
    cairo_scale(cr.get(), scale, scale);
    drawApp(cr.get());
  }
  const CairoSurface canvas = withDropShadow(
      layer.get(), DropShadow{.opacity = 0.3, .offsetY = 0.01 * px, .blur = 0.02 * px});
  return encodePng(canvas.get());
}

}  // namespace kr::AppIcon
