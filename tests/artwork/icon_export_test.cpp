/*
 * Exercises the icon as PNG bytes and as an exported directory, reading results back through the
 * test decoder and the file system. Single pictures are judged by header fields and sampled
 * pixels. The successful export runs once for its fixture, whose tests only read the result and so
 * can run in any order. The failure tests prepare a directory that blocks the export, then check
 * both the false result and what is left on disk.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "painting/cairo_handles.h"
#include "painting/painter.h"
#include "painting/png.h"
#include "png_reader.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::decodePng;
using test::readFileBytes;
using test::readPngHeader;

// Deletes the directory but does not create it, so a caller needing it must make it first. Two
// callers sharing a leaf would wipe each other's output.
fs::path scratch(const std::string& leaf) {
  const char* root = std::getenv("KR_TEST_DIR");
  const fs::path dir = fs::path(root != nullptr ? root : testing::TempDir()) / "artwork" / leaf;
  fs::remove_all(dir);
  return dir;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code, a directory that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ignored))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Png, AppIconIsAnRgba8FileOfTheAskedSize) {
  for (const int px : {1, 16, 64}) {
    SCOPED_TRACE(px);
    const std::vector<std::uint8_t> bytes = AppIcon::png(px);
    const auto header = readPngHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(px));
    EXPECT_EQ(header->height, static_cast<std::uint32_t>(px));
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(header->colorType, 6) << "RGBA";
    EXPECT_TRUE(decodePng(bytes));
  }
  // Header checks would also pass for a blank picture, which compresses to far fewer bytes than
  // this.
  EXPECT_GT(AppIcon::png(64).size(), 500u);
  EXPECT_TRUE(AppIcon::png(0).empty());
}

TEST(Png, EncoderStoresStraightAlpha) {
  const CairoSurface surface = makeImageSurface(2, 1);
  // Premultiplied: red 100, green 50 at alpha 128; then opaque white.
  const std::uint32_t words[] = {0x80643200, 0xFFFFFFFF};
  // One copy is enough because the surface has a single row, so no stride padding lies between the
  // two pixels.
  std::memcpy(cairo_image_surface_get_data(surface.get()), words, sizeof words);
  cairo_surface_mark_dirty(surface.get());
  const auto image = decodePng(encodePng(surface.get()));
  ASSERT_TRUE(image);
  const std::uint8_t* half = image->at(0, 0);
  // Dividing by alpha gives 100 * 255 / 128 = 199.2 and 50 * 255 / 128 = 99.6. Premultiplied
  // values written through unchanged would read 100 and 50 and fail.
  EXPECT_NEAR(half[0], 100 * 255 / 128.0, 1);
  EXPECT_NEAR(half[1], 50 * 255 / 128.0, 1);
  EXPECT_EQ(half[2], 0);
  EXPECT_EQ(half[3], 128);
  EXPECT_EQ(image->at(1, 0)[0], 255);
  EXPECT_EQ(image->at(1, 0)[3], 255);
}

TEST(Png, TileCastsAShadowDownward) {
  // At 256 pixels the tile covers x 25..231 and y 22.5..228.5; the shadow
  // falls 2.56 pixels down with a blur of 5.12.
  const auto image = decodePng(AppIcon::png(256));
  ASSERT_TRUE(image);
  const std::uint8_t* tile = image->at(128, 40);
  EXPECT_EQ(std::vector<int>(tile, tile + 4), (std::vector<int>{245, 244, 240, 255}));
  // Just below the tile the shadow, shifted down, is past its half strength.
  const std::uint8_t* below = image->at(128, 229);
  // The OR is zero only when all three channels are.
  EXPECT_EQ(below[0] | below[1] | below[2], 0) << "black";
  // Full shadow alpha is 0.3 * 255 = 76.5, so 39 to 77 passes. The shadow's edge lies at 228.5 +
  // 2.56 = 231.06, which puts the centre of row 229 about 1.6 pixels inside it.
  EXPECT_GT(below[3], 0.3 * 255 / 2);
  EXPECT_LE(below[3], 0.3 * 255 + 1);
  EXPECT_LT(image->at(128, 21)[3], below[3]) << "weaker above than below";
  // Row 250 is some 19 pixels past the shadow's edge, where the blur must have faded to exactly
  // nothing across the full width.
  for (int x = 0; x < 256; ++x) ASSERT_EQ(image->at(x, 250)[3], 0) << x;
}

// In table order, which is also the order the export writes in; the partial export test relies on
// that. An @2x file has twice the pixels its name states, so ten names share seven sizes.
const std::vector<std::pair<std::string, int>>& iconsetFiles() {
  static const std::vector<std::pair<std::string, int>> files = {
      {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
      {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
      {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
      {"icon_512x512@2x.png", 1024},
  };
  return files;
}

// One export shared by the checks of its result: into a directory whose
// parents do not exist yet, passed with a trailing "/".
class Iconset : public testing::Test {
 protected:
  // Runs once before the fixture's first test. The outcome is only stored here, so a test must
  // assert exported() before it looks at any file.
  static void SetUpTestSuite() {
    dir() = scratch("iconset") / "nested" / "icons";
    exported() = AppIcon::writeIconset(AppIcon::cairoPainting(), dir().string() + "/");
  }
  static fs::path& dir() {
    static fs::path path;
    return path;
  }
  static bool& exported() {
    static bool ok = false;
    return ok;
  }
  // A missing or undecodable file becomes a default image, so callers must rule that out before
  // comparing two pictures.
  static test::RgbaImage picture(const std::string& name) {
    return decodePng(readFileBytes((dir() / name).string())).value_or(test::RgbaImage{});
  }
};

TEST_F(Iconset, WritesTheTenFilesAtTheirSizes) {
  ASSERT_TRUE(exported());
  std::vector<std::string> expected;
  for (const auto& [file, px] : iconsetFiles()) {
    expected.push_back(file);
    SCOPED_TRACE(file);
    const auto header = readPngHeader(readFileBytes((dir() / file).string()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(px));
    EXPECT_EQ(header->height, static_cast<std::uint32_t>(px));
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(header->colorType, 6);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir()), expected) << "nothing else, no temporaries";
}

TEST_F(Iconset, DoubleDensityFileIsTheSingleDensityPictureOfTwiceTheSize) {
  ASSERT_TRUE(exported());
  // The other two @2x files, at 64 and 1024 pixels, have no single-density file of the same size
  // to match.
  const std::pair<const char*, const char*> pairs[] = {
      {"icon_16x16@2x.png", "icon_32x32.png"},
      {"icon_128x128@2x.png", "icon_256x256.png"},
      {"icon_256x256@2x.png", "icon_512x512.png"},
  };
  for (const auto& [doubled, single] : pairs) {
    SCOPED_TRACE(doubled);
    const test::RgbaImage a = picture(doubled), b = picture(single);
    // Without this, two files that both failed to decode would compare equal.
    ASSERT_GT(a.width, 0);
    EXPECT_EQ(a.width, b.width);
    EXPECT_TRUE(a.rgba == b.rgba);
  }
  // And the sizes really are different pictures, not one picture copied.
  EXPECT_NE(picture("icon_16x16.png").width, picture("icon_16x16@2x.png").width);
}

TEST(IconsetFailure, DirectoryUnderARegularFileWritesNothing) {
  // Permission bits do not stop root; a file where a parent must be does.
  const fs::path base = scratch("blocked");
  fs::create_directories(base);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // export starts.
  std::ofstream(base / "plain-file") << "x";
  EXPECT_FALSE(
      AppIcon::writeIconset(AppIcon::cairoPainting(), (base / "plain-file" / "icons").string()));
  EXPECT_EQ(entries(base), (std::vector<std::string>{"plain-file"}));
}

TEST(IconsetFailure, FirstFileThatCannotBeWrittenEndsTheExport) {
  const fs::path dir = scratch("partial");
  // Blocks the fifth file of the export; the four of 16 to 64 pixels come before it.
  fs::create_directories(dir / "icon_128x128.png");  // a directory cannot be replaced by a file
  std::ofstream(dir / "icon_16x16.png") << "stale";
  EXPECT_FALSE(AppIcon::writeIconset(AppIcon::cairoPainting(), dir.string()));
  EXPECT_EQ(entries(dir),
            (std::vector<std::string>{"icon_128x128.png", "icon_16x16.png", "icon_16x16@2x.png",
                                      "icon_32x32.png", "icon_32x32@2x.png"}))
      << "the files before it stay, none after it, no temporaries";
  EXPECT_TRUE(fs::is_directory(dir / "icon_128x128.png"));
  // The old text has no PNG header, so reading a width of 16 proves new content.
  const auto replaced = readPngHeader(readFileBytes((dir / "icon_16x16.png").string()));
  ASSERT_TRUE(replaced) << "the existing file was replaced";
  EXPECT_EQ(replaced->width, 16u);
}

}  // namespace
}  // namespace kr
