/*
 * Gathers the version and the drawing functions into one shared constant table.
 */
#include "painting/painter.h"

namespace kr::AppIcon {

const Painting& cairoPainting() {
  static constexpr Painting table{KR_VERSION, pixmapArgb, menuPixels, png, menuPng};
  return table;
}

}  // namespace kr::AppIcon
