#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artwork/glyph_geometry.h"
#include "artwork/menu_glyphs.h"
#include "artwork/status_glyph.h"
#include "painting/cairo_handles.h"
#include "painting/painter.h"

namespace kr::AppIcon {
namespace {

TEST(SymbolicIconName, NamesTheLook) {
  EXPECT_EQ(symbolicIconName(Look::asleep), "kavunaruro-asleep-symbolic");
  EXPECT_EQ(symbolicIconName(Look::system), "kavunaruro-system-symbolic");
  EXPECT_EQ(symbolicIconName(Look::display), "kavunaruro-display-symbolic");
}

// The value of the first attribute `name` in text, or nullopt.
std::optional<std::string> attribute(const std::string& text, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const auto start = text.find(key);
  if (start == std::string::npos) return std::nullopt;
  const auto from = start + key.size();
  const auto end = text.find('"', from);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(from, end - from);
}

// Path data made only of absolute M, L (with implicit repeats) and Z, as
// the icon is written; anything else is refused so that a change of format
// shows here instead of rendering wrongly.
std::optional<std::vector<Polygon>> parsePathData(const std::string& d) {
  std::vector<Polygon> polygons;
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < d.size() && (d[i] == ' ' || d[i] == ',')) ++i;
  };
  const auto number = [&]() -> std::optional<double> {
    skipSpace();
    double value = 0;
    const auto [end, error] = std::from_chars(d.data() + i, d.data() + d.size(), value);
    if (error != std::errc()) return std::nullopt;
    i = static_cast<std::size_t>(end - d.data());
    return value;
  };
  char command = 0;
  while (true) {
    skipSpace();
    if (i == d.size()) break;
    if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
    if (command == 'Z') {
      if (polygons.empty() || polygons.back().size() < 3) return std::nullopt;
      command = 0;
      continue;
    }
    if (command != 'M' && command != 'L') return std::nullopt;
    const auto x = number();
    const auto y = number();
    if (!x || !y) return std::nullopt;
    if (command == 'M') {
      polygons.emplace_back();
      command = 'L';
    } else if (polygons.empty()) {
      return std::nullopt;
    }
    polygons.back().push_back(Point{*x, *y});
  }
  if (command != 0) return std::nullopt;  // every subpath closed
  return polygons;
}

std::vector<std::uint8_t> rasterise(const std::vector<Polygon>& polygons, int size) {
  const CairoSurface surface = makeImageSurface(size, size);
  const CairoContext cr = makeContext(surface.get());
  cairo_scale(cr.get(), size / 100.0, size / 100.0);
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  for (const Polygon& polygon : polygons) {
    cairo_move_to(cr.get(), polygon[0].x, polygon[0].y);
    for (const Point& p : polygon) cairo_line_to(cr.get(), p.x, p.y);
    cairo_close_path(cr.get());
  }
  cairo_fill(cr.get());
  cairo_surface_flush(surface.get());
  std::vector<std::uint8_t> alpha;
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t word;
      std::memcpy(&word, cairo_image_surface_get_data(surface.get()) + y * stride + 4 * x, 4);
      alpha.push_back(static_cast<std::uint8_t>(word >> 24));
    }
  }
  return alpha;
}

class SymbolicSvg : public testing::TestWithParam<Look> {};

TEST_P(SymbolicSvg, IsOneFilledPathInTheDesignSpaceTitledWithTheDescription) {
  const Look look = GetParam();
  const std::string svg = symbolicSvg(look);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(attribute(svg, "viewBox"), "0 0 100 100");
  EXPECT_NE(svg.find("<title>" + std::string(description(look)) + "</title>"), std::string::npos);
  EXPECT_EQ(attribute(svg, "fill-rule"), "nonzero");
  std::size_t paths = 0;
  for (auto at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1))
    ++paths;
  EXPECT_EQ(paths, 1u);
  // A host can only tint plain fills.
  for (const char* banned : {"stroke", "mask", "opacity", "filter", "blend", "clip", "<image",
                             "transform", "<use", "<g"}) {
    EXPECT_EQ(svg.find(banned), std::string::npos) << banned;
  }
}

// The alpha bytes of big-endian ARGB pixels.
std::vector<std::uint8_t> alphaOf(const std::vector<std::uint8_t>& argb) {
  std::vector<std::uint8_t> alpha;
  for (std::size_t i = 0; i < argb.size(); i += 4) alpha.push_back(argb[i]);
  return alpha;
}

// The outline filled by an ordinary rasteriser against the tray's bitmap of
// the glyph that drawMenu paints. Both are anti-aliased, so they may differ only where an
// edge passes:
//  - a pixel whose 3 x 3 neighbourhood in the drawn glyph is all 0 or all
//    255 (no edge near it) must come out exactly the same;
//  - elsewhere the two may differ by 26 (a tenth of a pixel of coverage:
//    cairo flattens round caps and joins to within 0.1 pixel, the outline's
//    arcs are within 0.005 units);
//  - near the three outer corners where two faces' strokes overlap, the
//    drawn glyph composites two partial coverages c into c + c(1 - c), up
//    to a quarter more, so there it may be 64 darker on top of that;
//  - over the whole picture the differences add up to at most 1 % of the
//    glyph's alpha, which a systematic shift of an edge would exceed.
void expectSamePicture(Look look, int size) {
  SCOPED_TRACE(testing::Message() << name(look) << " at " << size);
  const std::string svg = symbolicSvg(look);
  const auto d = attribute(svg, "d");
  ASSERT_TRUE(d);
  const auto polygons = parsePathData(*d);
  ASSERT_TRUE(polygons);
  const std::vector<std::uint8_t> outline = rasterise(*polygons, size);
  const std::vector<std::uint8_t> drawn = alphaOf(pixmapArgb(look, size));

  const auto at = [size](int x, int y) { return static_cast<std::size_t>(y * size + x); };
  const auto nearOverlappingCorner = [size](int x, int y) {
    const glyph::Frame& f = glyph::kTrayFrame;
    const double dx = f.left + (x + 0.5) * f.side / size, dy = f.top + (y + 0.5) * f.side / size;
    for (const Point corner : {Point{28, 49}, Point{72, 49}, Point{50, 82}}) {
      if (std::hypot(dx - corner.x, dy - corner.y) < 6) return true;
    }
    return false;
  };
  double totalDifference = 0, totalAlpha = 0;
  int failures = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      bool allClear = true, allSolid = true;
      for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, size - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, size - 1); ++nx) {
          allClear = allClear && drawn[at(nx, ny)] == 0;
          allSolid = allSolid && drawn[at(nx, ny)] == 255;
        }
      }
      const int a = drawn[at(x, y)], b = outline[at(x, y)];
      const int darker = look != Look::asleep && nearOverlappingCorner(x, y) ? 64 : 0;
      const bool ok = (allClear || allSolid) ? a == b : (b - a <= 26 && a - b <= 26 + darker);
      if (!ok && ++failures <= 10)
        ADD_FAILURE() << "pixel " << x << "," << y << ": drawn " << a << " outline " << b;
      totalDifference += std::abs(a - b);
      totalAlpha += a;
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LE(totalDifference, 0.01 * totalAlpha);
}

TEST_P(SymbolicSvg, OutlineIsTheDrawnGlyph) {
  for (const int size : {72, 180}) expectSamePicture(GetParam(), size);
}

INSTANTIATE_TEST_SUITE_P(Looks, SymbolicSvg, testing::ValuesIn(kAllLooks),
                         [](const auto& p) { return std::string(name(p.param)); });

TEST(SymbolicSvgPathData, ParserRefusesWhatTheIconNeverHolds) {
  // Guards the comparison above: a path the parser misread would compare a
  // wrong picture.
  EXPECT_TRUE(parsePathData("M1 2L3 4 5 6Z"));
  EXPECT_FALSE(parsePathData("M1 2L3 4 5 6"));
  EXPECT_FALSE(parsePathData("M1 2C3 4 5 6 7 8Z"));
  EXPECT_FALSE(parsePathData("m1 2l3 4 5 6z"));
  EXPECT_EQ(parsePathData("M1 2L3 4 5 6ZM7 8L9 10 11 12Z")->size(), 2u);
}

TEST(PixmapArgb, BlackGlyphAsBigEndianStraightArgb) {
  for (const Look look : kAllLooks) {
    for (const int px : kPixmapSizes) {
      SCOPED_TRACE(testing::Message() << name(look) << " " << px);
      const std::vector<std::uint8_t> argb = pixmapArgb(look, px);
      ASSERT_EQ(argb.size(), 4u * static_cast<std::size_t>(px * px));
      int opaque = 0;
      for (std::size_t i = 0; i < argb.size(); i += 4) {
        // Straight alpha: a black pixel stays 0, 0, 0 whatever its coverage;
        // premultiplied or swapped bytes would show as colour here.
        ASSERT_EQ(argb[i + 1] | argb[i + 2] | argb[i + 3], 0) << "black, pixel " << i / 4;
        opaque += argb[i] == 255;
      }
      EXPECT_GT(opaque, px);
    }
  }
}

// Rows and columns of a px x px alpha map that hold a pixel at least half
// covered, the way one reads a glyph's height off a screenshot.
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;
  int height() const { return bottom - top + 1; }
};
Ink inkOf(const std::vector<std::uint8_t>& alpha, int px) {
  Ink ink;
  for (int y = 0; y < px; ++y) {
    for (int x = 0; x < px; ++x) {
      if (alpha[static_cast<std::size_t>(y * px + x)] < 128) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      ink.left = ink.left < 0 ? x : std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

// Panels draw their own status icons nearly as tall as the slot (15 of 16 px
// in GNOME Shell); beside them the cube should stand at least three
// quarters of the slot, centred, at the same place in every look,
// with the rays of the display look still there above it.
TEST(TrayFrame, CubeStandsThreeQuartersOfTheSlotInEveryLookAtPanelSizes) {
  for (const int px : {16, 22, 24, 32}) {
    SCOPED_TRACE(testing::Message() << px << " px");
    const std::vector<std::uint8_t> system = alphaOf(pixmapArgb(Look::system, px));
    const std::vector<std::uint8_t> display = alphaOf(pixmapArgb(Look::display, px));
    const Ink cube = inkOf(system, px);
    EXPECT_GE(cube.height(), 0.75 * px);
    EXPECT_LE(std::abs(cube.left - (px - 1 - cube.right)), 1) << "centred";
    EXPECT_GE(cube.bottom, px - 2) << "standing on the slot's bottom";

    const Ink asleep = inkOf(alphaOf(pixmapArgb(Look::asleep, px)), px);
    EXPECT_GE(asleep.height(), 0.75 * px);
    EXPECT_LE(std::abs(asleep.top - cube.top), 1);
    EXPECT_LE(std::abs(asleep.bottom - cube.bottom), 1);
    EXPECT_LE(std::abs(asleep.left - cube.left), 1);
    EXPECT_LE(std::abs(asleep.right - cube.right), 1);

    // Below the rays' lowest point (design y 36.53) the display look is the
    // system look pixel for pixel.
    const glyph::Frame& f = glyph::kTrayFrame;
    const int firstRayFree = static_cast<int>(std::ceil((36.6 - f.top) * px / f.side));
    for (int y = firstRayFree; y < px; ++y)
      for (int x = 0; x < px; ++x) {
        const auto i = static_cast<std::size_t>(y * px + x);
        ASSERT_EQ(system[i], display[i]) << "pixel " << x << "," << y;
      }
    const Ink lit = inkOf(display, px);
    EXPECT_LE(lit.top, cube.top - 2) << "rays above the cube";
    EXPECT_LT(lit.left, cube.left) << "side rays";
    EXPECT_GT(lit.right, cube.right) << "side rays";
  }
}

// The themed icon is framed as the bitmaps: inside its view box, the cube
// over three quarters of its height, the display look's rays at its edges.
TEST(TrayFrame, SymbolicIconFramesTheCubeAsTheBitmaps) {
  const auto bounds = [](Look look) {
    const auto polygons = parsePathData(*attribute(symbolicSvg(look), "d"));
    Ink box{1000, -1000, 1000, -1000};
    for (const Polygon& polygon : *polygons)
      for (const Point& p : polygon) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 100);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y, 100);
        box.top = std::min(box.top, static_cast<int>(std::floor(p.y)));
        box.bottom = std::max(box.bottom, static_cast<int>(std::ceil(p.y)));
        box.left = std::min(box.left, static_cast<int>(std::floor(p.x)));
        box.right = std::max(box.right, static_cast<int>(std::ceil(p.x)));
      }
    return box;
  };
  const Ink system = bounds(Look::system), asleep = bounds(Look::asleep);
  EXPECT_GE(system.bottom - system.top, 75);
  EXPECT_GE(system.bottom, 98);
  EXPECT_LE(std::abs(asleep.top - system.top), 1);
  EXPECT_LE(std::abs(asleep.bottom - system.bottom), 1);
  const Ink display = bounds(Look::display);
  EXPECT_EQ(display.top, 0);
  EXPECT_EQ(display.bottom, system.bottom);
  EXPECT_LT(display.left, system.left);
}

TEST(MenuImage, CarriesNameOutlineDescriptionAndBitmaps) {
  for (const Look look : kAllLooks) {
    const MenuImage image = menuImage(cairoPainting(), look);
    EXPECT_EQ(image.iconName, symbolicIconName(look));
    EXPECT_EQ(image.svg, symbolicSvg(look));
    EXPECT_EQ(image.description, description(look));
    ASSERT_EQ(image.pixmaps.size(), std::size(kPixmapSizes));
    for (std::size_t i = 0; i < image.pixmaps.size(); ++i) {
      EXPECT_EQ(image.pixmaps[i].size, kPixmapSizes[i]);
      EXPECT_EQ(image.pixmaps[i].argb, pixmapArgb(look, kPixmapSizes[i]));
    }
  }
}

// The menu glyphs are icons of the same form, and their shapes hold what
// makes them read as a stopwatch and as a bar chart at 16 pixels.
TEST(MenuGlyphSvg, ParsesAsThePlainFilledOutline) {
  for (const MenuGlyph glyph : kAllMenuGlyphs) {
    SCOPED_TRACE(menuGlyphIconName(glyph));
    const std::string svg = menuGlyphSvg(glyph);
    EXPECT_EQ(attribute(svg, "viewBox"), "0 0 100 100");
    EXPECT_EQ(svg.find("stroke"), std::string::npos);
    const auto d = attribute(svg, "d");
    ASSERT_TRUE(d);
    const auto polygons = parsePathData(*d);
    ASSERT_TRUE(polygons);
    EXPECT_EQ(rasterise(*polygons, 100), rasterise(menuGlyphOutline(glyph), 100));
  }
  EXPECT_EQ(menuGlyphIconName(MenuGlyph::timer), "kavunaruro-timer-symbolic");
  EXPECT_EQ(menuGlyphIconName(MenuGlyph::chart), "kavunaruro-chart-symbolic");
}

TEST(MenuGlyphShape, StopwatchIsARingWithAHandAndACrown) {
  const std::vector<std::uint8_t> a = rasterise(menuGlyphOutline(MenuGlyph::timer), 100);
  const auto at = [&](int x, int y) { return a[static_cast<std::size_t>(y * 100 + x)]; };
  for (const auto& [x, y] : {std::pair{16, 57}, {84, 57}, {50, 91}, {50, 23}})
    EXPECT_EQ(at(x, y), 255) << x << "," << y;
  EXPECT_EQ(at(50, 45), 255) << "hand";
  EXPECT_EQ(at(50, 8), 255) << "crown";
  for (const auto& [x, y] : {std::pair{30, 57}, {70, 57}, {50, 75}, {5, 5}})
    EXPECT_EQ(at(x, y), 0) << x << "," << y;
}

TEST(MenuGlyphShape, ChartHasThreeBarsTallestInTheMiddle) {
  const std::vector<std::uint8_t> a = rasterise(menuGlyphOutline(MenuGlyph::chart), 100);
  const auto height = [&](int x) {
    int h = 0;
    for (int y = 0; y < 100; ++y) h += a[static_cast<std::size_t>(y * 100 + x)] == 255;
    return h;
  };
  EXPECT_GT(height(50), height(78));
  EXPECT_GT(height(78), height(22));
  EXPECT_GT(height(22), 20);
  // Gaps between the bars above the base line.
  EXPECT_EQ(a[70 * 100 + 36], 0);
  EXPECT_EQ(a[70 * 100 + 64], 0);
}

}  // namespace
}  // namespace kr::AppIcon
