// The two export modes and the usage errors, through the built executable.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "painting/painter.h"
#include "tests/selftest/executable.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<Look, const char*>, 3> kGlyphFiles = {{
    {Look::asleep, "眠れる.png"},
    {Look::system, "起きている.png"},
    {Look::display, "画面も.png"},
}};

class Exports : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts in a folder of its own.
    static int tests = 0;
    root_ = fs::path(testDir()) / ("exports-" + std::to_string(++tests));
    fs::create_directories(root_);
    // CI runs as root, so an unwritable target is a path through a regular file.
    blocker_ = root_ / "a-file";
    std::ofstream(blocker_) << "not a directory\n";
  }

  static std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path blocker_;
};

// The glyph file's alpha, row by row from the top.
std::vector<std::uint8_t> alphaOf(const fs::path& png, int& width, int& height) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::vector<std::uint8_t> alpha;
  width = height = 0;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    width = cairo_image_surface_get_width(image);
    height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x) alpha.push_back(static_cast<std::uint8_t>(row[x] >> 24));
    }
  }
  cairo_surface_destroy(image);
  return alpha;
}

TEST_F(Exports, MenuIconsAreTheGlyphsUprightAt180Pixels) {
  const fs::path dir = root_ / "made" / "on the way" / "menu";
  const Finished run = runKavunaruro({"--menu-icons", dir.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"画面も.png", "眠れる.png", "起きている.png"}));

  for (const auto& [look, file] : kGlyphFiles) {
    int width = 0, height = 0;
    const std::vector<std::uint8_t> alpha = alphaOf(dir / file, width, height);
    EXPECT_EQ(width, 180) << file;
    EXPECT_EQ(height, 180) << file;
    // Drawn as the menu bar's glyph is, the right way up: same alpha as the
    // pixel map of that look at the same size.
    const AppIcon::PixelMap expected = AppIcon::menuPixels(look, 180);
    EXPECT_EQ(alpha, expected.data) << file;
    EXPECT_GT(expected.count, 0) << file;
  }
}

TEST_F(Exports, IconSetIsWrittenIntoNewFolders) {
  const fs::path dir = root_ / "x" / "y" / "AppIcon.iconset";
  const Finished run = runKavunaruro({"--icons", dir.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(listing(dir).size(), 10u);
  int width = 0, height = 0;
  EXPECT_FALSE(alphaOf(dir / "icon_512x512@2x.png", width, height).empty());
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(listing(root_ / "x" / "y"), std::vector<std::string>{"AppIcon.iconset"});
}

TEST_F(Exports, AnIconSetThatCannotBeWrittenIsAFailure) {
  for (const fs::path& dir : {blocker_, blocker_ / "inside"}) {
    const Finished run = runKavunaruro({"--icons", dir.string()});
    EXPECT_EQ(run.status, 1) << dir;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
  }
  EXPECT_EQ(listing(root_), std::vector<std::string>{"a-file"});
}

TEST_F(Exports, MenuIconsThatCannotBeWrittenAreSkippedQuietly) {
  for (const fs::path& dir : {blocker_, blocker_ / "inside"}) {
    const Finished run = runKavunaruro({"--menu-icons", dir.string()});
    EXPECT_EQ(run.status, 0) << dir;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(listing(root_), std::vector<std::string>{"a-file"});
}

TEST_F(Exports, WithoutItsDrawingModuleNothingIsDrawnAndItSaysWhy) {
  // A copy of the program in a folder that has no module beside it.
  const fs::path alone = root_ / "alone" / "kavunaruro";
  fs::create_directories(alone.parent_path());
  fs::copy_file(KR_EXECUTABLE, alone);
  // Looked for where an installed copy keeps it, beside its bin folder.
  const std::string why = "kavunaruro: cannot load the drawing module: " +
                          (root_ / KR_MODULE_DIR / "libkavunaruro-painting.so").string() +
                          ": cannot open shared object file: No such file or directory";
  for (const char* flag : {"--icons", "--menu-icons"}) {
    const Finished run = runProgram(alone.string(), {flag, (root_ / "out").string()});
    EXPECT_EQ(run.status, 1) << flag;
    EXPECT_EQ(lines(run.err), std::vector<std::string>{why}) << flag;
  }
  EXPECT_FALSE(fs::exists(root_ / "out"));

  // The self-test says why, and its artwork checks fail.
  const Finished selfTest = runProgram(alone.string(), {"--selftest"});
  EXPECT_EQ(selfTest.status, 1);
  // (Without buses here, the assertion checks warn after it.)
  ASSERT_FALSE(lines(selfTest.err).empty());
  EXPECT_EQ(lines(selfTest.err).front(), why);
  EXPECT_NE(selfTest.out.find("✗ メニューのアイコンが描ける"), std::string::npos) << selfTest.out;
  EXPECT_NE(selfTest.out.find("✗ アプリのアイコン（PNG）"), std::string::npos) << selfTest.out;
}

TEST_F(Exports, IconsWinOverMenuIcons) {
  // The icon set goes to the second folder; the glyphs are not written.
  const Finished icons =
      runKavunaruro({"--menu-icons", (root_ / "m").string(), "--icons", (root_ / "i").string()});
  EXPECT_EQ(icons.status, 0) << icons.err;
  EXPECT_EQ(listing(root_ / "i").size(), 10u);
  EXPECT_FALSE(fs::exists(root_ / "m"));
}

struct UsageCase {
  std::vector<std::string> args;
  const char* flag;
};

class Usage : public Exports, public testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, AFlagWithoutItsDirectoryExplainsItselfAndEndsWithStatus2) {
  const Finished run = runKavunaruro(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(std::string(GetParam().flag) + " <directory>"), std::string::npos)
      << err[0];
  EXPECT_EQ(listing(root_), std::vector<std::string>{"a-file"});
}

INSTANTIATE_TEST_SUITE_P(Table, Usage,
                         testing::Values(UsageCase{{"--icons"}, "--icons"},
                                         UsageCase{{"--menu-icons"}, "--menu-icons"},
                                         UsageCase{{"--icons", ""}, "--icons"},
                                         UsageCase{{"--menu-icons", "/m", "--icons"}, "--icons"}));

}  // namespace
}  // namespace kr::test
