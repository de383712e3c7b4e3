/*
 * Pins the icon's colours, coordinates and painted pixels to worked-out numbers. The geometry
 * functions are compared point by point, so the order of points within a face or segment matters
 * as well as their position. The drawing functions paint on a surface scaled to a 100-unit design
 * square and are judged by sampled pixels. In both, y grows downward.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "painting/cairo_handles.h"
#include "painting/painter.h"

namespace kr::AppIcon {
namespace {

// 0xF0E4D1 splits into 0xF0, 0xE4 and 0xD1, giving 240, 228 and 209 over 255. The same value with
// 0xFF on top must give the same colour, since that byte is not read as alpha.
TEST(Color, ComponentsAreBytesOver255WithOpaqueAlpha) {
  struct Case {
    std::uint32_t rgb;
    int red, green, blue;
  };
  const Case cases[] = {
      {0xF0E4D1, 240, 228, 209}, {0xF5F4F0, 245, 244, 240},   {0x8A5A24, 138, 90, 36},
      {0x1D1A15, 29, 26, 21},    {0xFFF0E4D1, 240, 228, 209},  // top byte ignored
      {0x000000, 0, 0, 0},       {0xFFFFFF, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    const Color got = color(c.rgb);
    EXPECT_DOUBLE_EQ(got.red, c.red / 255.0);
    EXPECT_DOUBLE_EQ(got.green, c.green / 255.0);
    EXPECT_DOUBLE_EQ(got.blue, c.blue / 255.0);
    EXPECT_DOUBLE_EQ(got.alpha, 1.0);
  }
}

TEST(CubeFaces, TopLeftRightWithTheirPointsInDrawingOrder) {
  // The arguments are the top corner (50, 40) and the half width 20. Slanted edges drop half as
  // far as they run, so the right corner is (70, 50) and the front one (50, 60); upright edges are
  // 20 long.
  const std::array<Face, 3> faces = cubeFaces(50, 40, 20);
  const Point expected[3][4] = {
      {{50, 40}, {70, 50}, {50, 60}, {30, 50}},
      {{30, 50}, {50, 60}, {50, 80}, {30, 70}},
      {{70, 50}, {50, 60}, {50, 80}, {70, 70}},
  };
  for (int f = 0; f < 3; ++f) {
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(testing::Message() << "face " << f << " point " << p);
      EXPECT_EQ(faces[f][p].x, expected[f][p].x);
      EXPECT_EQ(faces[f][p].y, expected[f][p].y);
    }
  }
}

// From (50, 38) with half width 22, the sides reach x 28 and 72. The lower left corner is at 38 +
// 11 + 22 = 71 and the bottom at 38 + 44 = 82.
TEST(CubeFaces, HalfWidthSpansTwiceAcrossAndDown) {
  const auto faces = cubeFaces(50, 38, 22);
  EXPECT_EQ(faces[1][3].x, 28);
  EXPECT_EQ(faces[1][3].y, 71);
  EXPECT_EQ(faces[2][2].y, 82);
  EXPECT_EQ(faces[2][3].x, 72);
}

// Angles turn counterclockwise from the right, so the sine is subtracted from y: the upward ray
// from radius 16 starts at 42 - 16 = 26. The outer rays mirror each other about cx.
TEST(RaySegments, UpLeftRightAt90145And35Degrees) {
  struct Case {
    double cx, cy, r0, r1;
    Segment expected[3];
  };
  const Case cases[] = {
      {50,
       42,
       16,
       28,
       {{{{50, 26}, {50, 14}}},
        {{{36.89356729137613, 32.822777018383256}, {27.063742759908234, 25.9398597821707}}},
        {{{63.10643270862387, 32.82277701838326}, {72.93625724009178, 25.93985978217071}}}}},
      {50,
       44,
       20,
       34,
       {{{{50, 24}, {50, 10}}},
        {{{33.616959114220165, 32.528471272979075}, {22.148830494174284, 24.498401164064422}}},
        {{{66.38304088577983, 32.528471272979075}, {77.85116950582572, 24.498401164064433}}}}},
  };
  for (const Case& c : cases) {
    const auto segments = raySegments(c.cx, c.cy, c.r0, c.r1);
    for (int i = 0; i < 3; ++i) {
      for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE(testing::Message() << "r0 " << c.r0 << " ray " << i << " end " << end);
        // The tolerance absorbs rounding in the sine and cosine; mirrored ends already differ in
        // their last digits.
        EXPECT_NEAR(segments[i][end].x, c.expected[i][end].x, 1e-12);
        EXPECT_NEAR(segments[i][end].y, c.expected[i][end].y, 1e-12);
      }
    }
  }
}

// 200 x 200 pixels, two per design unit.
class Canvas : public testing::Test {
 protected:
  static constexpr int kSize = 200;
  CairoSurface surface = makeImageSurface(kSize, kSize);
  CairoContext cr = makeContext(surface.get());

  void SetUp() override { cairo_scale(cr.get(), kSize / 100.0, kSize / 100.0); }

  // The premultiplied ARGB word of the pixel holding design point (x, y).
  std::uint32_t at(double x, double y) {
    // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface.get());
    const int px = static_cast<int>(x * kSize / 100);
    const int py = static_cast<int>(y * kSize / 100);
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels.
    const auto* row =
        cairo_image_surface_get_data(surface.get()) +
        static_cast<std::ptrdiff_t>(py) * cairo_image_surface_get_stride(surface.get());
    return reinterpret_cast<const std::uint32_t*>(row)[px];
  }
};

TEST_F(Canvas, RaysStrokeTheirSegmentsWithTheCurrentPenAndClearThePath) {
  cairo_set_line_width(cr.get(), 2);
  cairo_set_source_rgba(cr.get(), 0, 0, 1, 1);
  rays(cr.get(), 50, 42, 16, 28);
  // A path left behind would be drawn again by the caller's next stroke.
  EXPECT_FALSE(cairo_has_current_point(cr.get()));
  for (const Segment& ray : raySegments(50, 42, 16, 28)) {
    const double mx = (ray[0].x + ray[1].x) / 2, my = (ray[0].y + ray[1].y) / 2;
    // The pen is 2 units, or 4 pixels, wide, so the pixel at a ray's midpoint is fully covered
    // even on a slant and shows the exact colour.
    EXPECT_EQ(at(mx, my), 0xFF0000FFu) << mx << "," << my;
  }
  // The upward ray covers y 14 to 26; 40 and 10 lie beyond its two ends.
  EXPECT_EQ(at(50, 40), 0u) << "the rays start r0 from the centre";
  EXPECT_EQ(at(50, 10), 0u) << "and end at r1";
}

TEST_F(Canvas, AppIconPaintsTileCubeAndRaysInTheirColours) {
  drawApp(cr.get());
  struct Sample {
    const char* what;
    double x, y;
    std::uint32_t argb;
  };
  // Comparisons are exact, so samples must stay clear of antialiased borders. The three faces
  // share one fill colour, leaving the edge strokes to tell them apart.
  const Sample samples[] = {
      {"rounded corner", 1, 1, 0x00000000},
      {"tile", 50, 5, 0xFFF5F4F0},
      {"tile beside the cube", 90, 60, 0xFFF5F4F0},
      {"top face", 50, 50, 0xFFF0E4D1},
      {"left face", 40, 66, 0xFFF0E4D1},
      {"right face", 60, 66, 0xFFF0E4D1},
      {"outer edge", 71.5, 60, 0xFF8A5A24},
      // The inner half of an outer edge: a face filled after its stroke
      // would cover it.
      {"inner half of the right edge", 68.5, 60, 0xFF8A5A24},
      {"inner edge", 50, 70, 0xFF8A5A24},
      {"middle ray", 50, 20, 0xFF1D1A15},
      {"between the rays and the cube", 50, 31, 0xFFF5F4F0},
  };
  for (const Sample& s : samples) {
    EXPECT_EQ(at(s.x, s.y), s.argb) << s.what << std::hex << " got 0x" << at(s.x, s.y);
  }
}

// Matches the exact wording, so a changed text has to be changed here too.
TEST(Description, EachLookHasItsSpokenText) {
  EXPECT_EQ(description(Look::asleep), "眠れる");
  EXPECT_EQ(description(Look::system), "起きている");
  EXPECT_EQ(description(Look::display), "画面も起きている");
}

}  // namespace
}  // namespace kr::AppIcon
