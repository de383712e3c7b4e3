#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "painting/drop_shadow.h"

namespace kr {
namespace {

// A 64 x 64 layer with an opaque red 8 x 8 block at columns 28..35, rows
// 10..17, and one half-transparent pixel far from everything.
class DropShadowOfABlock : public testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr std::uint32_t kRed = 0xFFFF0000;
  static constexpr std::uint32_t kHalfGreen = 0x80008000;  // premultiplied
  CairoSurface layer = makeImageSurface(kSize, kSize);

  void SetUp() override {
    for (int y = 10; y < 18; ++y) {
      for (int x = 28; x < 36; ++x) put(layer.get(), x, y, kRed);
    }
    put(layer.get(), 4, 4, kHalfGreen);
    cairo_surface_mark_dirty(layer.get());
  }

  static void put(cairo_surface_t* s, int x, int y, std::uint32_t word) {
    std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + 4 * x,
                &word, 4);
  }
  static std::uint32_t get(cairo_surface_t* s, int x, int y) {
    std::uint32_t word;
    std::memcpy(&word,
                cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + 4 * x, 4);
    return word;
  }
};

TEST_F(DropShadowOfABlock, FallsBelowWithThirtyPercentBlackAndTheGaussianOfHalfTheBlur) {
  const CairoSurface out =
      withDropShadow(layer.get(), DropShadow{.opacity = 0.3, .offsetY = 12, .blur = 2});
  ASSERT_EQ(cairo_surface_status(out.get()), CAIRO_STATUS_SUCCESS);

  // The layer is painted once, unchanged, over its shadow.
  EXPECT_EQ(get(out.get(), 31, 13), kRed);
  EXPECT_EQ(get(out.get(), 4, 4), kHalfGreen);

  // The shadow lies wholly in rows 18.. (clear of the block), so its moments
  // can be read off directly. Rows 0..9 are above the block: no shadow.
  double mass = 0, sumX = 0, sumY = 0, sumYY = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint32_t word = get(out.get(), x, y);
      if (y >= 10 && y < 18 && x >= 28 && x < 36) continue;
      if (x == 4 && y == 4) continue;
      if (y < 18) {
        // The half-transparent pixel's own shadow falls at rows 14..18 of
        // column 4 and its neighbours; none above the block's bottom.
        if (x > 8) {
          ASSERT_EQ(word, 0u) << x << "," << y;
        }
        continue;
      }
      ASSERT_EQ(word & 0x00FFFFFF, 0u) << "the shadow is black";
      if (x < 12) continue;  // the lone pixel's shadow
      const double a = word >> 24;
      mass += a;
      sumX += a * x;
      sumY += a * y;
      sumYY += a * y * y;
    }
  }
  EXPECT_NEAR(get(out.get(), 31, 25) >> 24, 0.3 * 255, 1) << "0.3 of full alpha in the middle";
  EXPECT_NEAR(mass, 0.3 * 255 * 64, 0.3 * 255 * 64 * 0.01);
  EXPECT_NEAR(sumX / mass, 31.5, 0.05);
  EXPECT_NEAR(sumY / mass, 13.5 + 12, 0.05) << "offset downward by 12";
  // Variance = the block's (64 - 1) / 12 + sigma^2 + 1/12 for the pixel
  // integration, with sigma = blur / 2 = 1.
  const double variance = sumYY / mass - (sumY / mass) * (sumY / mass);
  EXPECT_NEAR(variance - 63.0 / 12, 1.0 + 1.0 / 12, 0.15);
}

TEST_F(DropShadowOfABlock, TinyBlurKeepsTheShadowSharpAndWhole) {
  const CairoSurface out =
      withDropShadow(layer.get(), DropShadow{.opacity = 0.3, .offsetY = 12, .blur = 0.02});
  // The block moved down by 12 rows: rows 22..29, columns 28..35.
  for (const auto& [x, y] : {std::pair{28, 22}, std::pair{35, 29}}) {
    const std::uint32_t word = get(out.get(), x, y);
    EXPECT_EQ(word & 0x00FFFFFF, 0u);
    EXPECT_NEAR(word >> 24, 0.3 * 255, 1);
  }
  EXPECT_EQ(get(out.get(), 27, 22), 0u);
  EXPECT_EQ(get(out.get(), 28, 30), 0u);
  EXPECT_EQ(get(out.get(), 31, 21), 0u);
}

}  // namespace
}  // namespace kr
