#pragma once

#include <clipper.hpp>
#include <cmath>

#include "artwork/status_glyph.h"

// Polygon operations in design units for the outline glyphs, on Clipper's
// integer grid.
namespace kr::AppIcon::clip {

namespace cl = ClipperLib;

// Clipper works on integers: a thousandth of a design unit each.
inline constexpr double kScale = 1000;
// Largest gap between a round cap or join and its polygon, in integer units.
inline constexpr double kArcTolerance = 0.005 * kScale;

inline cl::IntPoint toInt(const Point& p) {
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
inline cl::Paths widen(const cl::Paths& paths, cl::EndType ends, double halfWidth) {
  cl::ClipperOffset offset(2.0, kArcTolerance);
  offset.AddPaths(paths, cl::jtRound, ends);
  cl::Paths out;
  offset.Execute(out, halfWidth * kScale);
  return out;
}

inline cl::Paths combine(cl::ClipType operation, const cl::Paths& subject, const cl::Paths& clip) {
  cl::Clipper clipper;
  clipper.AddPaths(subject, cl::ptSubject, true);
  clipper.AddPaths(clip, cl::ptClip, true);
  cl::Paths out;
  clipper.Execute(operation, out, cl::pftNonZero, cl::pftNonZero);
  return out;
}

// Back to design units, dropping what cleaning leaves degenerate.
inline std::vector<Polygon> polygonsOf(cl::Paths paths) {
  cl::CleanPolygons(paths);
  std::vector<Polygon> polygons;
  for (const cl::Path& path : paths) {
    if (path.size() < 3) continue;
    Polygon polygon;
    polygon.reserve(path.size());
    for (const cl::IntPoint& p : path)
      polygon.push_back(
          Point{static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
    polygons.push_back(std::move(polygon));
  }
  return polygons;
}

}  // namespace kr::AppIcon::clip
