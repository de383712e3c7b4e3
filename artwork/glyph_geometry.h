#pragma once

#include <array>

#include "artwork/app_icon.h"

// The menu glyph's shapes in design units, shared by the cairo drawing and
// the outline export so that both show one picture.
namespace kr::AppIcon::glyph {

struct Cube {
  double x, y, s;
};
inline constexpr Cube kCube{50, 38, 22};

inline constexpr double kAsleepEdgeWidth = 7;
inline constexpr double kSolidEdgeWidth = 8;

// The inner edges, erased as grooves that stop short of the outline.
inline constexpr double kGrooveWidth = 5;
inline constexpr std::array<Point, 3> kGrooveSides{{{31, 50.5}, {50, 60}, {69, 50.5}}};
inline constexpr std::array<Point, 2> kGrooveDown{{{50, 60}, {50, 78}}};

struct Rays {
  double cx, cy, r0, r1, width;
};
inline constexpr Rays kRays{50, 44, 20, 34, 8};

}  // namespace kr::AppIcon::glyph
