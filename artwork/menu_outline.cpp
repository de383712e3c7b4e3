#include <clipper.hpp>
#include <cmath>

#include "artwork/glyph_geometry.h"
#include "artwork/status_glyph.h"

namespace kr::AppIcon {

namespace {

namespace cl = ClipperLib;

// Clipper works on integers: a thousandth of a design unit each.
constexpr double kScale = 1000;
// Largest gap between a round cap or join and its polygon, in integer units.
constexpr double kArcTolerance = 0.005 * kScale;

cl::IntPoint toInt(const Point& p) {
  return cl::IntPoint(std::llround(p.x * kScale), std::llround(p.y * kScale));
}

template <typename Points>
cl::Path toPath(const Points& points) {
  cl::Path path;
  for (const Point& p : points) path.push_back(toInt(p));
  return path;
}

// Widens the paths by halfWidth on every side with round joins (and round
// caps where the paths are open), merging the results.
cl::Paths widen(const cl::Paths& paths, cl::EndType ends, double halfWidth) {
  cl::ClipperOffset offset(2.0, kArcTolerance);
  offset.AddPaths(paths, cl::jtRound, ends);
  cl::Paths out;
  offset.Execute(out, halfWidth * kScale);
  return out;
}

cl::Paths combine(cl::ClipType operation, const cl::Paths& subject, const cl::Paths& clip) {
  cl::Clipper clipper;
  clipper.AddPaths(subject, cl::ptSubject, true);
  clipper.AddPaths(clip, cl::ptClip, true);
  cl::Paths out;
  clipper.Execute(operation, out, cl::pftNonZero, cl::pftNonZero);
  return out;
}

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
  if (look == Look::asleep) return widen(cubePaths(), cl::etClosedLine, glyph::kAsleepEdgeWidth / 2);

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

std::vector<Polygon> menuOutline(Look look) {
  cl::Paths paths = outline(look);
  cl::CleanPolygons(paths);
  std::vector<Polygon> polygons;
  for (const cl::Path& path : paths) {
    if (path.size() < 3) continue;
    Polygon polygon;
    polygon.reserve(path.size());
    for (const cl::IntPoint& p : path) {
      polygon.push_back(Point{static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
    }
    polygons.push_back(std::move(polygon));
  }
  return polygons;
}

}  // namespace kr::AppIcon
