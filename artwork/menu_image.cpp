/*
 * Gathers what the tray needs for one look into a single value, with each bitmap drawn through the
 * function table of the given Painting.
 */
#include "artwork/painting.h"
#include "artwork/status_glyph.h"

namespace kr::AppIcon {

std::vector<Pixmap> pixmaps(const Painting& painting, Look look) {
  std::vector<Pixmap> out;
  for (const int px : kPixmapSizes) out.push_back(Pixmap{px, painting.pixmapArgb(look, px)});
  return out;
}

MenuImage menuImage(const Painting& painting, Look look) {
  return MenuImage{symbolicIconName(look), symbolicSvg(look), std::string(description(look)),
                   pixmaps(painting, look)};
}

}  // namespace kr::AppIcon
