/*
 * Runs link resolution and atomic replacement against real files, in a temporary folder that each
 * test makes for itself. The first test resolves links of several shapes; the second hands a
 * resolved path to the writer and looks at the result through the link. The third stamps a file,
 * lets another writer interfere at one of two moments, then checks whether the replacement went
 * through and what is left on disk.
 */
#include "base/atomic_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // Relative link text counts from the folder that holds the link, here a, so the answer is
  // a/../b/real: joined to that folder but not shortened to b/real. The chain adds one more hop
  // through this link and ends at the same path.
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
    // Cleared for each case, so that an error left by earlier work cannot pass for the one this
    // call has to set.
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
  // The resolved path is what gets written. A rename onto the link itself would put a plain file
  // in its place and leave repo/real with the old text.
  ASSERT_TRUE(writeFileAtomically(*target, "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  std::ifstream in(dir / "link");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
}

// What a write expects is compared with what it would replace, before the
// rename and after it: a save by another program is left as it is.
TEST(ReplaceFileIfUnchanged, ReplacesOnlyTheFileThatWasRead) {
  const test::TempDir folder("unchanged");
  const fs::path file = folder.path() / "f";
  // A missing file gives the default FileStamp, which the write then takes as the expectation that
  // there is still no file.
  auto stampNow = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? FileStamp::of(st) : FileStamp{};
  };
  auto text = [&] {
    std::ifstream in(file);
    std::string t;
    std::getline(in, t);
    return t;
  };
  // Saves by renaming f~ over f, so the path leads to another inode, unlike the case that rewrites
  // f in place. The helper's name also starts with f, as the look through the folder below
  // demands.
  auto saveAsEditor = [&](const char* t) {
    std::ofstream(file.string() + "~") << t;
    fs::rename(file.string() + "~", file);
  };
  const struct {
    const char* name;
    bool existsBefore;
    std::function<void()> afterRead;     // between the stamp and the write
    std::function<void()> beforeRename;  // between its first look and the rename
    bool replaced;
    const char* left;  // the file afterwards
  } cases[] = {
      {"unchanged", true, {}, {}, true, "new"},
      {"no file, none made meanwhile", false, {}, {}, true, "new"},
      {"saved before the write", true, [&] { saveAsEditor("theirs"); }, {}, false, "theirs"},
      {"rewritten in place", true, [&] { std::ofstream(file) << "longer"; }, {}, false, "longer"},
      {"made meanwhile", false, [&] { saveAsEditor("theirs"); }, {}, false, "theirs"},
      {"removed meanwhile", true, [&] { fs::remove(file); }, {}, false, ""},
      {"saved just before the rename", true, {}, [&] { saveAsEditor("theirs"); }, false, "theirs"},
      {"made just before the rename", false, {}, [&] { saveAsEditor("theirs"); }, false, "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.existsBefore) std::ofstream(file) << "old";
    // The order matters: first the stamp, then the other program's change, then the write that
    // carries the older stamp.
    const FileStamp read = stampNow();
    if (c.afterRead) c.afterRead();
    const WriteResult result = replaceFileIfUnchanged(file, "new", read, 0600, c.beforeRename);
    EXPECT_EQ(static_cast<bool>(result), c.replaced);
    EXPECT_EQ(result.stale, !c.replaced);
    // A refusal is told by stale alone; error stays 0, since no operation failed.
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(text(), c.left);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      // A name with another first letter is a temporary file that was not cleared away. At most f
      // itself may remain, and nothing after the removal case.
      EXPECT_EQ(entry.path().filename().string()[0], 'f') << "left behind: " << entry.path();
      ++files;
    }
    EXPECT_LE(files, 1u);
  }
}

}  // namespace
}  // namespace kr
