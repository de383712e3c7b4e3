/*
 * Draws the menu glyph in opaque black, so its shape lies in the alpha alone. Asleep is a bare
 * outline; the other looks share a solid cube with grooves cut into it, and display adds the rays.
 */
#include <span>

#include "artwork/glyph_geometry.h"
#include "painting/face_path.h"
#include "painting/painter.h"

namespace kr::AppIcon {

void drawMenu(cairo_t* cr, Look look) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  const auto faces = cubeFaces(glyph::kCube.x, glyph::kCube.y, glyph::kCube.s);

  if (look == Look::asleep) {
    cairo_set_line_width(cr, glyph::kAsleepEdgeWidth);
    for (const Face& face : faces) addFace(cr, face);
    cairo_stroke(cr);
    return;
  }

  cairo_set_line_width(cr, glyph::kSolidEdgeWidth);
  for (const Face& face : faces) {
    addFace(cr, face);
    cairo_fill_preserve(cr);
    // The stroke over the fill covers the seams between neighbouring faces and widens the
    // silhouette by half the line width.
    cairo_stroke(cr);
  }

  // The inner edges become transparent grooves that stop short of the outline.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, glyph::kGrooveWidth);
  for (const auto& groove :
       {std::span<const Point>(glyph::kGrooveSides), std::span<const Point>(glyph::kGrooveDown)}) {
    cairo_move_to(cr, groove[0].x, groove[0].y);
    for (const Point& p : groove.subspan(1)) cairo_line_to(cr, p.x, p.y);
  }
  cairo_stroke(cr);
  // Without this the rays would erase pixels instead of drawing them.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  if (look == Look::display) {
    const glyph::Rays& r = glyph::kRays;
    cairo_set_line_width(cr, r.width);
    rays(cr, r.cx, r.cy, r.r0, r.r1);
  }
}

}  // namespace kr::AppIcon
