#include <vector>

#include "artwork/glyph_geometry.h"
#include "artwork/outline_ops.h"
#include "artwork/status_glyph.h"

namespace kr::AppIcon {

namespace {

using namespace clip;

// The faces all turned the same way round: Clipper takes a polygon turned
// against the others for a hole.
cl::Paths cubePaths() {
  cl::Paths faces;
  for (const Face& face : cubeFaces(glyph::kCube.x, glyph::kCube.y, glyph::kCube.s)) {
    cl::Path path = toPath(face);
    if (!cl::Orientation(path)) cl::ReversePath(path);
    faces.push_back(std::move(path));
  }
  return faces;
}

cl::Paths outline(Look look) {
  if (look == Look::asleep)
    return widen(cubePaths(), cl::etClosedLine, glyph::kAsleepEdgeWidth / 2);

  // A filled face with its outline stroked is the face grown by half the
  // pen on every side.
  const cl::Paths solid = widen(cubePaths(), cl::etClosedPolygon, glyph::kSolidEdgeWidth / 2);
  const cl::Paths grooves = widen({toPath(glyph::kGrooveSides), toPath(glyph::kGrooveDown)},
                                  cl::etOpenRound, glyph::kGrooveWidth / 2);
  cl::Paths shape = combine(cl::ctDifference, solid, grooves);
  if (look == Look::display) {
    const glyph::Rays& r = glyph::kRays;
    cl::Paths rays;
    for (const Segment& ray : raySegments(r.cx, r.cy, r.r0, r.r1)) rays.push_back(toPath(ray));
    shape = combine(cl::ctUnion, shape, widen(rays, cl::etOpenRound, r.width / 2));
  }
  return shape;
}

}  // namespace

std::vector<Polygon> menuOutline(Look look) { return clip::polygonsOf(outline(look)); }

std::vector<Polygon> trayOutline(Look look) {
  const glyph::Frame& f = glyph::kTrayFrame;
  const cl::Path frame = toPath(std::vector<Point>{{f.left, f.top},
                                                   {f.left + f.side, f.top},
                                                   {f.left + f.side, f.top + f.side},
                                                   {f.left, f.top + f.side}});
  std::vector<Polygon> polygons =
      clip::polygonsOf(combine(cl::ctIntersection, outline(look), {frame}));
  const double scale = 100 / f.side;
  for (Polygon& polygon : polygons)
    for (Point& p : polygon) p = Point{(p.x - f.left) * scale, (p.y - f.top) * scale};
  return polygons;
}

}  // namespace kr::AppIcon
