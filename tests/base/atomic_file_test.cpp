/*
 * Checks that linkTarget resolves a path to the file a write should go to, and that writing there
 * leaves the link itself in place. The cases build real links in a temporary folder and compare
 * both the path and errno.
 */
#include "base/atomic_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kr {
namespace {

namespace fs = std::filesystem;

TEST(LinkTarget, FollowsTheChainOfLinksToTheFileItNames) {
  const test::TempDir folder("links");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::ofstream(dir / "b" / "real") << "x";
  fs::create_symlink(dir / "b" / "real", dir / "a" / "absolute");
  fs::create_symlink("../b/real", dir / "a" / "relative");
  fs::create_symlink("relative", dir / "a" / "chain");
  fs::create_symlink("../b/none", dir / "a" / "dangling");
  fs::create_symlink("loop2", dir / "a" / "loop1");
  fs::create_symlink("loop1", dir / "a" / "loop2");
  const struct {
    const char* name;
    fs::path path;
    std::optional<fs::path> target;
    int error;  // when there is no target
  } cases[] = {
      {"a plain file", dir / "b" / "real", dir / "b" / "real", 0},
      {"a missing file", dir / "b" / "new", dir / "b" / "new", 0},
      {"an absolute link", dir / "a" / "absolute", dir / "b" / "real", 0},
      {"a relative link", dir / "a" / "relative", dir / "a" / "../b/real", 0},
      {"a chain", dir / "a" / "chain", dir / "a" / "../b/real", 0},
      {"a link to nothing", dir / "a" / "dangling", std::nullopt, ENOENT},
      {"a loop", dir / "a" / "loop1", std::nullopt, ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by an earlier case cannot pass for this one's.
    errno = 0;
    const std::optional<fs::path> target = linkTarget(c.path);
    EXPECT_EQ(target, c.target);
    if (!c.target) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(WriteFileAtomically, WritesThroughALinksTargetWhenGivenIt) {
  const test::TempDir folder("through");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "repo");
  std::ofstream(dir / "repo" / "real") << "old";
  fs::create_symlink("repo/real", dir / "link");
  const std::optional<fs::path> target = linkTarget(dir / "link");
  ASSERT_TRUE(target);
  ASSERT_TRUE(writeFileAtomically(*target, "new"));
  // Renaming a new file over the link's own path would have replaced the link.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  std::ifstream in(dir / "link");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
}

}  // namespace
}  // namespace kr
