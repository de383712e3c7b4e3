#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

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
// Strokes the three rays around (cx, cy) from r0 to r1 with the current pen.
void rays(cairo_t* cr, double cx, double cy, double r0, double r1);
// Both draw in the 100 x 100 design space, y down.
void drawApp(cairo_t* cr);
void drawMenu(cairo_t* cr, Look look);

// The spoken description that a look's image carries.
std::string_view description(Look look);

// The glyph's alpha channel at size x size pixels, rows from the top.
struct PixelMap {
  std::int64_t count = 0;  // bytes above 128
  std::vector<std::uint8_t> data;
};
PixelMap menuPixels(Look look, int size = 72);

// PNG bytes of the application icon at px x px pixels (8-bit RGBA, straight alpha).
std::vector<std::uint8_t> png(int px);

// Writes the ten icon-set files into dir (created with its parents).
// Stops at the first file that cannot be written and returns false.
bool writeIconset(const std::string& dir);

}  // namespace kr::AppIcon
