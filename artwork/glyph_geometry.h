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

// The square of the design space that the tray shows. Panels draw their own
// icons nearly as tall as the slot, so the frame fits the cube (x 24-76,
// y 34-86 with its outline) with one unit to spare below, and the rays run
// out to its edges: the side rays nearly whole (x 18-82), the middle one cut
// down to a stub at the top. One frame for every look, so the cube stays put
// when the look changes.
struct Frame {
  double left, top, side;
};
inline constexpr Frame kTrayFrame{18, 23, 64};

}  // namespace kr::AppIcon::glyph
