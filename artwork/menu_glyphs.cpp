#include "artwork/menu_glyphs.h"

#include <numbers>

#include "artwork/outline_ops.h"

namespace kr::AppIcon {

namespace {

using namespace clip;

// Pen widths close to the status glyph's, so the rows look of one family.
constexpr double kPen = 8;

cl::Path circle(Point centre, double radius) {
  // Enough corners that the polygon stays within the arc tolerance.
  constexpr int kCorners = 256;
  cl::Path path;
  for (int i = 0; i < kCorners; ++i) {
    const double a = 2 * std::numbers::pi * i / kCorners;
    path.push_back(toInt(Point{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}));
  }
  return path;
}

cl::Path rectangle(double left, double top, double right, double bottom) {
  return toPath(std::vector<Point>{{left, top}, {right, top}, {right, bottom}, {left, bottom}});
}

// A ring for the dial, a crown on top and one hand at the twelve.
cl::Paths stopwatch() {
  constexpr Point kCentre{50, 57};
  constexpr double kRadius = 34;
  cl::Paths shape = widen({circle(kCentre, kRadius)}, cl::etClosedLine, kPen / 2);
  const cl::Paths hand =
      widen({toPath(std::vector<Point>{kCentre, {50, 36}})}, cl::etOpenRound, kPen / 2);
  const cl::Paths crown =
      widen({rectangle(40, 6, 60, 10), rectangle(47, 8, 53, 20)}, cl::etClosedPolygon, 2);
  shape = combine(cl::ctUnion, shape, hand);
  return combine(cl::ctUnion, shape, crown);
}

// Three bars of rising and falling height standing on one line.
cl::Paths bars() {
  const cl::Paths columns =
      widen({rectangle(14, 52, 30, 84), rectangle(42, 18, 58, 84), rectangle(70, 36, 86, 84)},
            cl::etClosedPolygon, 2);
  return combine(cl::ctUnion, columns, {rectangle(8, 88, 92, 94)});
}

}  // namespace

std::string menuGlyphIconName(MenuGlyph glyph) {
  return glyph == MenuGlyph::timer ? "kavunaruro-timer-symbolic" : "kavunaruro-chart-symbolic";
}

std::vector<Polygon> menuGlyphOutline(MenuGlyph glyph) {
  return polygonsOf(glyph == MenuGlyph::timer ? stopwatch() : bars());
}

std::string menuGlyphSvg(MenuGlyph glyph) {
  // The title is what the row reads.
  return symbolicSvg(glyph == MenuGlyph::timer ? "時間" : "記録", menuGlyphOutline(glyph));
}

}  // namespace kr::AppIcon
