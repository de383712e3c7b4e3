// `cmake --install` into a fresh prefix: the program, its desktop entry and
// the application icon at every size of the hicolor theme.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/read_file.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

// Installs the built tree with CMake into the test directory, then checks the program, the text of
// the desktop entry and the pixel size of each icon. Sizes are read straight from the PNG header;
// a file that is missing or no PNG gives 0 by 0, which matches no expected size.
struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk that follows the 8-byte signature.
PngSize pngSize(const fs::path& file) {
  // 24 bytes cover the signature (8), the chunk's length (4), its type (4), the width (4) and the
  // height (4). Reading is capped at 64 MiB.
  const auto bytes = readFile(file, std::size_t{64} << 20);
  if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes->compare(12, 4, "IHDR") != 0)
    return {};
  auto be32 = [&](size_t at) {
    std::uint32_t v = 0;
    // Most significant byte first: 00 00 02 00 gives 2 << 8 = 512. The cast keeps bytes above 0x7f
    // from turning negative.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>((*bytes)[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(Install, PutsTheProgramItsEntryAndItsIconsUnderThePrefix) {
  const fs::path prefix = fs::path(std::getenv("KR_TEST_DIR")) / "prefix";
  test::ChildProcess install({KR_CMAKE, "--install", KR_BINARY_DIR, "--prefix", prefix.string()},
                             {}, (fs::path(std::getenv("KR_TEST_DIR")) / "install.log").string());
  ASSERT_EQ(install.wait(std::chrono::minutes(2)), 0);

  const fs::path program = prefix / "bin" / "kavunaruro";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

  const auto entry = readFile(prefix / "share/applications/org.kavunaruro.KavunaRuro.desktop");
  ASSERT_TRUE(entry);
  // The newlines around a key tie the match to a whole line, so a longer value does not pass.
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=kavunaruro\n",
                           "\nIcon=org.kavunaruro.KavunaRuro\n", "\nCategories=Utility;\n"})
    EXPECT_NE(entry->find(line), std::string::npos) << line;
  EXPECT_EQ(entry->find("NoDisplay"), std::string::npos);

  for (const std::uint32_t size : {16u, 32u, 64u, 128u, 256u, 512u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon =
        prefix / "share/icons/hicolor" / dir / "apps/org.kavunaruro.KavunaRuro.png";
    SCOPED_TRACE(icon.string());
    const PngSize png = pngSize(icon);
    EXPECT_EQ(png.width, size);
    EXPECT_EQ(png.height, size);
  }
}

}  // namespace
}  // namespace kr
