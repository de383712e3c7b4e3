/*
 * Paints the menu glyph of each look with menuPixels and checks the alpha map that comes back: its
 * size, its count of bytes above 128, and its values at chosen design points. Each test paints its
 * own maps and shares no state with the others. The probes use a 100 pixel map so that design
 * coordinates index the row-major data directly; the comparison of the system and display looks
 * also runs at other sizes.
 */
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "painting/painter.h"

namespace kr::AppIcon {
namespace {

// At 100 pixels one pixel is one design unit.
std::uint8_t alphaAt(const PixelMap& map, double x, double y) {
  // The casts truncate, so the probe at 40.5, 55.25 reads row 55, column 40, which is index 5540.
  // The map must be 100 pixels wide, as the row length is fixed here.
  return map.data[static_cast<std::size_t>(y) * 100 + static_cast<std::size_t>(x)];
}

TEST(MenuPixels, HoldsOneAlphaBytePerPixel) {
  for (const int size : {1, 16, 72, 100}) {
    for (const Look look : kAllLooks) {
      EXPECT_EQ(menuPixels(look, size).data.size(), static_cast<std::size_t>(size * size));
    }
  }
  EXPECT_EQ(menuPixels(Look::asleep).data.size(), 72u * 72u);
}

TEST(MenuPixels, CountsOnlyBytesAbove128) {
  // At this size the asleep glyph has edge pixels of exactly 128.
  const PixelMap map = menuPixels(Look::asleep, 100);
  // Without a byte of exactly 128 the next check could not tell "above" from "at least".
  ASSERT_GT(std::count(map.data.begin(), map.data.end(), 128), 0);
  EXPECT_EQ(map.count,
            std::count_if(map.data.begin(), map.data.end(), [](auto a) { return a > 128; }));
}

TEST(MenuPixels, CountsGrowFromAsleepToSystemToDisplay) {
  const PixelMap a = menuPixels(Look::asleep);
  const PixelMap s = menuPixels(Look::system);
  const PixelMap d = menuPixels(Look::display);
  EXPECT_GT(a.count, 100);
  EXPECT_LT(a.count, s.count);
  EXPECT_LT(s.count, d.count);
  EXPECT_NE(a.data, s.data);
  EXPECT_NE(s.data, d.data);
}

struct Probe {
  const char* what;
  double x, y;
  bool opaque;
};

class GlyphProbes : public testing::TestWithParam<Look> {};

TEST_P(GlyphProbes, ShapesSitWhereTheGeometryPutsThem) {
  const Look look = GetParam();
  const PixelMap map = menuPixels(look, 100);
  // Asleep is drawn as lines only, so its faces are clear and its grooves painted; the other looks
  // fill the faces and leave the grooves clear, hence !solid.
  const bool solid = look != Look::asleep;
  const bool rays = look == Look::display;
  const Probe probes[] = {
      {"top face centre", 50, 49, solid},
      {"left face centre", 39, 66, solid},
      {"right face centre", 61, 66, solid},
      {"top face away from the grooves", 50, 45, solid},
      {"left face away from the grooves", 37, 68, solid},
      {"right face away from the grooves", 63, 68, solid},
      {"left groove", 40.5, 55.25, !solid},
      {"right groove", 59.5, 55.25, !solid},
      {"lower groove", 50, 70, !solid},
      {"outline above the top vertex", 50, 35, true},
      {"outline left of the left edge", 25, 60, true},
      {"outline right of the right edge", 74, 60, true},
      {"outline below the bottom vertex", 50, 84, true},
      {"beyond the outline", 50, 87, false},
      {"corner", 5, 5, false},
      {"middle ray", 50, 17, rays},
      {"left ray", 28, 28.5, rays},
      {"right ray", 72, 28.5, rays},
      {"between middle ray and cube", 50, 30, false},
  };
  for (const Probe& p : probes) {
    // Only exact values pass, so a probe must sit in a pixel that no anti-aliased edge crosses.
    EXPECT_EQ(alphaAt(map, p.x, p.y), p.opaque ? 255 : 0) << p.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, GlyphProbes, testing::ValuesIn(kAllLooks),
                         [](const auto& p) { return std::string(name(p.param)); });

TEST(MenuPixels, RaysOnlyAddPixelsAboveTheCube) {
  struct Case {
    int size, firstEqualRow;
  };
  // Design y 37 and below; at 72 pixels the rows from 28 on.
  for (const Case c : {Case{100, 37}, Case{72, 28}, Case{180, 67}}) {
    SCOPED_TRACE(c.size);
    const PixelMap s = menuPixels(Look::system, c.size);
    const PixelMap d = menuPixels(Look::display, c.size);
    // Index of that row's first byte: 28 * 72 = 2016 for the 72 pixel map.
    const auto rowStart = static_cast<std::ptrdiff_t>(c.firstEqualRow) * c.size;
    EXPECT_TRUE(std::equal(s.data.begin() + rowStart, s.data.end(), d.data.begin() + rowStart));
    EXPECT_NE(s.data, d.data);
    for (std::size_t i = 0; i < s.data.size(); ++i) ASSERT_GE(d.data[i], s.data[i]) << i;
  }
}

}  // namespace
}  // namespace kr::AppIcon
