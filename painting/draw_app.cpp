/*
 * Paints the application icon in layers: a rounded tile, the cube's faces over it, then the rays
 * on top. Scale and position come from the caller's transform. The pen, colour and fill rule set
 * here stay set on the context afterwards.
 */
#include <numbers>

#include "painting/face_path.h"
#include "painting/painter.h"

namespace kr::AppIcon {

namespace {

void setSource(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// The arcs run clockwise on screen from the top right corner. cairo joins each arc to the end of
// the one before with a straight line, which makes the sides.
void addRoundedSquare(cairo_t* cr, double side, double radius) {
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - radius, radius, radius, -quarter, 0);
  cairo_arc(cr, side - radius, side - radius, radius, 0, quarter);
  cairo_arc(cr, radius, side - radius, radius, quarter, 2 * quarter);
  cairo_arc(cr, radius, radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(cr);
}

}  // namespace

void drawApp(cairo_t* cr) {
  const Color tile = color(0xF5F4F0);
  const Color edges = color(0x8A5A24);
  const Color faces = color(0xF0E4D1);
  const Color rayInk = color(0x1D1A15);

  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  addRoundedSquare(cr, 100, 22.5);
  setSource(cr, tile);
  cairo_fill(cr);

  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 4.5);
  // Each face is filled and outlined before the next, so later faces cover
  // the inner half of the earlier faces' shared edges.
  for (const Face& face : cubeFaces(50, 40, 20)) {
    addFace(cr, face);
    setSource(cr, faces);
    cairo_fill_preserve(cr);
    setSource(cr, edges);
    cairo_stroke(cr);
  }

  // rays() strokes with the current pen, so width and colour must be set first; the round caps
  // carry over.
  cairo_set_line_width(cr, 5);
  setSource(cr, rayInk);
  rays(cr, 50, 42, 16, 28);
}

}  // namespace kr::AppIcon
