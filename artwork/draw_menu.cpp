/*
 * Paints the cube glyph in opaque black: outlines alone for Look::asleep, otherwise a solid shape
 * with its inner edges cut out, plus rays for Look::display.
 */
#include "artwork/app_icon.h"
#include "artwork/face_path.h"

namespace kr::AppIcon {

void drawMenu(cairo_t* cr, Look look) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  const auto faces = cubeFaces(50, 38, 22);

  if (look == Look::asleep) {
    cairo_set_line_width(cr, 7);
    for (const Face& face : faces) addFace(cr, face);
    cairo_stroke(cr);
    return;
  }

  cairo_set_line_width(cr, 8);
  for (const Face& face : faces) {
    addFace(cr, face);
    // Keeps the path for the stroke, which then clears it for the next face.
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
  }

  // The inner edges become transparent grooves that stop short of the outline.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, 5);
  // The left corner is at (28, 49); starting 3 units further in leaves the outline whole.
  cairo_move_to(cr, 31, 50.5);
  cairo_line_to(cr, 50, 60);
  cairo_line_to(cr, 69, 50.5);
  cairo_move_to(cr, 50, 60);
  cairo_line_to(cr, 50, 78);
  cairo_stroke(cr);
  // Without this the rays would erase instead of paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  if (look == Look::display) {
    cairo_set_line_width(cr, 8);
    rays(cr, 50, 44, 20, 34);
  }
}

}  // namespace kr::AppIcon
