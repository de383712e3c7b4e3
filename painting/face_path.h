#pragma once

#include <cairo.h>

#include "artwork/app_icon.h"

namespace kr::AppIcon {

// Adds the face to the current path as its own closed subpath.
inline void addFace(cairo_t* cr, const Face& face) {
  cairo_move_to(cr, face[0].x, face[0].y);
  for (std::size_t i = 1; i < face.size(); ++i) cairo_line_to(cr, face[i].x, face[i].y);
  cairo_close_path(cr);
}

}  // namespace kr::AppIcon
