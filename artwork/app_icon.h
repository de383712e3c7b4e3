#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/enums.h"

namespace kr::AppIcon {

struct Color {
  double red, green, blue, alpha;
};
struct Point {
  double x, y;
};
using Face = std::array<Point, 4>;
using Segment = std::array<Point, 2>;

// 0xRRGGBB (top byte ignored) -> sRGB colour with alpha 1.
Color color(std::uint32_t rgb);
// The cube whose top vertex is (x, y) and half-width s: top, left, right.
std::array<Face, 3> cubeFaces(double x, double y, double s);
// The three rays around (cx, cy) from radius r0 to r1: up, left, right.
std::array<Segment, 3> raySegments(double cx, double cy, double r0, double r1);

// The spoken description that a look's image carries.
std::string_view description(Look look);

}  // namespace kr::AppIcon
