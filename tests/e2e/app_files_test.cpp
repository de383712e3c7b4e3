// The files the application writes for the desktop: atomic replacement and
// the symbolic status icons.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/themed_icons.h"
#include "artwork/menu_glyphs.h"
#include "artwork/status_glyph.h"
#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/xdg_paths.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

// Empties the named folder under KR_TEST_DIR and makes it again, so leftovers of an earlier run
// cannot disturb the entry counts. A second call with the same name deletes what the first caller
// put there, so tests need distinct names.
fs::path testDir(const char* name) {
  fs::path dir = fs::path(std::getenv("KR_TEST_DIR")) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Counts direct children only, files and folders alike. A missing folder makes the iterator throw,
// so it fails the test instead of counting as 0.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, CreatesFoldersAndReplacesWithoutLeftovers) {
  const fs::path dir = testDir("atomic");
  // Neither a nor b exists yet, so the first write has to make both.
  const fs::path file = dir / "a" / "b" / "file.txt";
  ASSERT_TRUE(writeFileAtomically(file, "first"));
  EXPECT_EQ(readFile(file), "first");
  ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
  EXPECT_EQ(readFile(file), "second, longer");
  // Empty content is still a file: it reads back as an empty string, while a missing file gives a
  // result that tests false.
  ASSERT_TRUE(writeFileAtomically(file, ""));
  EXPECT_EQ(readFile(file), "");
  // Three writes must leave file.txt alone here; a temporary file left beside it would make the
  // count 2.
  EXPECT_EQ(entries(file.parent_path()), 1u);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
  const fs::path dir = testDir("atomic-fail");
  // A folder where the file should go: the rename cannot replace it.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_FALSE(writeFileAtomically(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  // The one entry is the folder taken itself. This count has to come before plain is created,
  // which adds a second entry.
  EXPECT_EQ(entries(dir), 1u);
  // A file where a folder should be.
  std::ofstream(dir / "plain") << "old";
  EXPECT_FALSE(writeFileAtomically(dir / "plain" / "file", "x"));
  EXPECT_EQ(readFile(dir / "plain"), "old");
}

TEST(AtomicFile, MissingFilesReadAsNothing) { EXPECT_FALSE(readFile(testDir("missing") / "nope")); }

TEST(XdgPaths, FollowTheEnvironmentAndIgnoreRelativeValues) {
  // The values are copied into strings because setenv may invalidate the pointers getenv returned,
  // and they are needed at the end to restore the environment for later tests in the same process.
  const std::string home = std::getenv("HOME");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  EXPECT_EQ(Xdg::configHome(), fs::path(config));
  EXPECT_EQ(Xdg::dataHome(), fs::path(data));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("XDG_DATA_HOME", "", 1);
  // A relative value and an empty one both count as unset, so each path falls back to its default
  // under HOME.
  EXPECT_EQ(Xdg::configHome(), fs::path(home) / ".config");
  EXPECT_EQ(Xdg::dataHome(), fs::path(home) / ".local/share");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Xdg::configHome(), fs::path(home) / ".config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

TEST(StatusIcons, InstallsTheThreeSymbolicGlyphsAndTheMenuGlyphs) {
  const fs::path root = testDir("icons");
  ASSERT_TRUE(installStatusIcons(root));
  const fs::path dir = root / "hicolor" / "scalable" / "status";
  // The count catches surplus files, which the loop below would miss because it looks only for the
  // expected names.
  EXPECT_EQ(entries(dir), 3u);
  for (const Look look : kAllLooks) {
    const fs::path file = dir / ("kavunaruro-" + std::string(name(look)) + "-symbolic.svg");
    SCOPED_TRACE(file.string());
    EXPECT_EQ(readFile(file), AppIcon::symbolicSvg(look));
  }
  const fs::path actions = root / "hicolor" / "scalable" / "actions";
  EXPECT_EQ(entries(actions), 2u);
  EXPECT_EQ(readFile(actions / "kavunaruro-timer-symbolic.svg"),
            AppIcon::menuGlyphSvg(AppIcon::MenuGlyph::timer));
  EXPECT_EQ(readFile(actions / "kavunaruro-chart-symbolic.svg"),
            AppIcon::menuGlyphSvg(AppIcon::MenuGlyph::chart));
}

TEST(StatusIcons, RewritesOnlyWhatIsMissingOrDifferent) {
  const fs::path root = testDir("icons-again");
  ASSERT_TRUE(installStatusIcons(root));
  const fs::path dir = root / "hicolor" / "scalable" / "status";
  const fs::path asleep = dir / "kavunaruro-asleep-symbolic.svg";
  const fs::path system = dir / "kavunaruro-system-symbolic.svg";
  const fs::path display = dir / "kavunaruro-display-symbolic.svg";
  // Remembers the inode of the one glyph that stays untouched; the other two are altered and
  // removed, so a single second install covers all three cases.
  struct stat before {};
  ASSERT_EQ(::stat(asleep.c_str(), &before), 0);
  std::ofstream(system) << "<svg/>";
  fs::remove(display);

  ASSERT_TRUE(installStatusIcons(root));
  struct stat after {};
  ASSERT_EQ(::stat(asleep.c_str(), &after), 0);
  // A replacement by rename would give the path another inode, because the new file exists beside
  // the old one until the rename.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged glyph was written again";
  EXPECT_EQ(readFile(system), AppIcon::symbolicSvg(Look::system));
  EXPECT_EQ(readFile(display), AppIcon::symbolicSvg(Look::display));
}

TEST(StatusIcons, ReportsAFolderThatCannotBeMade) {
  const fs::path root = testDir("icons-blocked");
  // A plain file takes the name of the first folder the install needs below the root, so nothing
  // can be created under it.
  std::ofstream(root / "hicolor") << "in the way";
  EXPECT_FALSE(installStatusIcons(root));
}

TEST(StatusIcons, TheThemeRootIsTheUsersDataIconsForABuildTreeCopy) {
  // Reads the same variable that the XdgPaths test changes, and so relies on that test putting it
  // back.
  EXPECT_EQ(userIconThemeRoot(), fs::path(std::getenv("XDG_DATA_HOME")) / "icons");
}

// An installed program finds its icons in <prefix>/share/icons, but only
// when every one of them is there as this build draws it.
TEST(StatusIcons, AnInstalledCopyUsesTheIconsBesideIt) {
  const fs::path prefix = testDir("prefix");
  // This program file is never created; the lookup works from its path, going from bin to
  // share/icons under the same prefix.
  const fs::path program = prefix / "bin" / "kavunaruro";
  EXPECT_EQ(installedIconThemeRoot(program), fs::path()) << "nothing installed yet";

  const fs::path root = prefix / "share" / "icons";
  ASSERT_TRUE(installStatusIcons(root));
  EXPECT_EQ(installedIconThemeRoot(program), root);

  // Spoiling the last icon in the list shows that the lookup checks to the end, and that one stale
  // icon is enough to turn down the whole folder.
  const ThemedIcon last = themedIcons().back();
  std::ofstream(root / last.file) << "<svg/>";
  EXPECT_EQ(installedIconThemeRoot(program), fs::path()) << "an outdated icon was accepted";
  fs::remove(root / last.file);
  EXPECT_EQ(installedIconThemeRoot(program), fs::path()) << "a missing icon was accepted";
}

}  // namespace
}  // namespace kr
