/*
 * Collects the rays in one path and strokes them together, which also clears the path.
 */
#include "painting/painter.h"

namespace kr::AppIcon {

void rays(cairo_t* cr, double cx, double cy, double r0, double r1) {
  for (const Segment& ray : raySegments(cx, cy, r0, r1)) {
    cairo_move_to(cr, ray[0].x, ray[0].y);
    cairo_line_to(cr, ray[1].x, ray[1].y);
  }
  cairo_stroke(cr);
}

}  // namespace kr::AppIcon
