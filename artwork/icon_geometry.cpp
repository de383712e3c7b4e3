/*
 * Computes the colours and points that the icon drawings are built from, as pure functions of
 * their arguments in coordinates where y grows downward.
 */
#include <cmath>
#include <numbers>

#include "artwork/app_icon.h"

namespace kr::AppIcon {

Color color(std::uint32_t rgb) {
  // 0xFF8000 gives red 1, green 128/255 (about 0.502) and blue 0.
  return Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
               1.0};
}

std::array<Face, 3> cubeFaces(double x, double y, double s) {
  // For (50, 38, 22) the cube spans x 28 to 72 and y 38 to 82, and the three faces meet at
  // nearCorner (50, 60).
  const Point top{x, y};
  const Point right{x + s, y + s / 2};
  const Point nearCorner{x, y + s};
  const Point left{x - s, y + s / 2};
  const Point bottom{x, y + 2 * s};
  const Point leftLow{x - s, y + 3 * s / 2};
  const Point rightLow{x + s, y + 3 * s / 2};
  return {Face{top, right, nearCorner, left}, Face{left, nearCorner, bottom, leftLow},
          Face{right, nearCorner, bottom, rightLow}};
}

std::array<Segment, 3> raySegments(double cx, double cy, double r0, double r1) {
  // Straight up first, then the left and the right ray, 35 degrees above
  // the horizontal; y grows downward, hence the minus.
  constexpr double degrees[] = {90.0, 145.0, 35.0};
  std::array<Segment, 3> segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const double theta = degrees[i] * std::numbers::pi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Around (50, 44) with radii 20 and 34, the upward ray runs from (50, 24) to (50, 10).
    segments[i] = Segment{Point{cx + r0 * c, cy - r0 * s}, Point{cx + r1 * c, cy - r1 * s}};
  }
  return segments;
}

}  // namespace kr::AppIcon
