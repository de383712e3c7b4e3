#include "artwork/painting.h"
#include "artwork/status_glyph.h"

namespace kr::AppIcon {

MenuImage menuImage(const Painting& painting, Look look) {
  MenuImage image{symbolicIconName(look), symbolicSvg(look), std::string(description(look)), {}};
  for (const int px : kPixmapSizes)
    image.pixmaps.push_back(Pixmap{px, painting.pixmapArgb(look, px)});
  return image;
}

}  // namespace kr::AppIcon
