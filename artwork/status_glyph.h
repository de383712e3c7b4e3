#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "artwork/app_icon.h"
#include "artwork/painting.h"
#include "engine/enums.h"

// The menu glyph as a tray icon: a symbolic SVG icon that the panel tints
// with its text colour, and bitmaps for hosts that only take pixels.
namespace kr::AppIcon {

// The glyph's shape as closed polygons in design units. Filled with the
// non-zero rule they cover exactly what drawMenu paints (edges stroked with
// round caps and joins, faces filled, grooves cleared, rays), up to the
// arcs being polygons within 0.005 units.
using Polygon = std::vector<Point>;
std::vector<Polygon> menuOutline(Look look);

// The outline as the tray shows it: cut to glyph::kTrayFrame and scaled so
// that the frame fills the 100 x 100 box.
std::vector<Polygon> trayOutline(Look look);

// "kavunaruro-<asleep|system|display>-symbolic"
std::string symbolicIconName(Look look);

// The contents of <symbolicIconName>.svg: the tray outline as filled paths in
// a 100 x 100 view box, titled with the look's description. No strokes, masks,
// blend modes or opacity, so that icon themes can recolour it.
std::string symbolicSvg(Look look);

// Any outline in the 100 x 100 design space as such an icon.
std::string symbolicSvg(std::string_view title, const std::vector<Polygon>& polygons);

// Pixel sizes of the bitmap fallback.
inline constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48};

struct Pixmap {
  int size = 0;
  std::vector<std::uint8_t> argb;  // as Painting::pixmapArgb
};

// The bitmaps of look at kPixmapSizes, framed as trayOutline.
std::vector<Pixmap> pixmaps(const Painting& painting, Look look);

// What the tray shows for a look: a scalable icon to be tinted, its
// bitmaps at kPixmapSizes and the spoken description. Each call builds it
// anew.
struct MenuImage {
  std::string iconName;
  std::string svg;
  std::string description;
  std::vector<Pixmap> pixmaps;
};
MenuImage menuImage(const Painting& painting, Look look);

}  // namespace kr::AppIcon
