/*
 * Checks how file reads are classified, and that a steady read accepts only content that stayed
 * unchanged around the read. The first test uses special files as well as plain ones: a FIFO, a
 * folder and entries of /proc. The second changes the file from a callback that runs between the
 * read and the check after it, so races happen at a fixed point and the number of attempts can be
 * counted.
 */
#include "base/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace kr {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, TellsWholeFromMissingFromUnreadableWithoutBlocking) {
  const test::TempDir folder("read");
  const fs::path& dir = folder.path();
  struct Case {
    const char* name;
    // Called twice per case, once for each read function, so it has to give the same file again.
    std::function<fs::path()> make;
    std::size_t limit;
    ReadStatus status;
    std::optional<std::string> text;  // what is read, when it is known
  } cases[] = {
      {"missing", [&] { return dir / "none"; }, 100, ReadStatus::missing, ""},
      {"below a file",
       [&] {
         std::ofstream(dir / "plain") << "x";
         // A path through a plain file fails with ENOTDIR rather than ENOENT, and counts as
         // missing too.
         return dir / "plain" / "below";
       },
       100, ReadStatus::missing, ""},
      {"empty",
       [&] {
         std::ofstream(dir / "empty");
         return dir / "empty";
       },
       100, ReadStatus::whole, ""},
      {"exactly the limit",
       [&] {
         std::ofstream(dir / "ten") << "0123456789";
         return dir / "ten";
       },
       10, ReadStatus::whole, "0123456789"},
      {"one byte over keeps the limit's worth",
       [&] {
         // 11 bytes against a limit of 10: the first ten are kept, and the status tells that there
         // was more.
         std::ofstream(dir / "eleven") << "0123456789A";
         return dir / "eleven";
       },
       10, ReadStatus::tooLarge, "0123456789"},
      {"a FIFO without a writer",
       [&] {
         ::mkfifo((dir / "fifo").c_str(), 0600);
         // A plain open for reading would wait here for a writer and hang the test.
         return dir / "fifo";
       },
       100, ReadStatus::notRegular, ""},
      {"a folder", [&] { return dir; }, 100, ReadStatus::notRegular, ""},
      {"a proc file that says it is empty", [] { return fs::path("/proc/self/status"); }, 1 << 16,
       ReadStatus::whole, std::nullopt},
      {"a proc file longer than the limit", [] { return fs::path("/proc/self/status"); }, 5,
       ReadStatus::tooLarge, "Name:"},
      // Memory at address 0 is never mapped: the read fails with EIO.
      {"an I/O error", [] { return fs::path("/proc/self/mem"); }, 100, ReadStatus::failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileRead read = readRegularFile(c.make(), c.limit);
    EXPECT_EQ(read.status, c.status) << describe(read);
    if (c.text) {
      EXPECT_EQ(read.text, *c.text);
    } else {
      // The content differs from run to run, so a line from further down stands for the whole.
      EXPECT_NE(read.text.find("\nPid:"), std::string::npos) << read.text;
    }
    // readFile gives text only for a whole read, so a truncated one is not mistaken for the file.
    EXPECT_EQ(readFile(c.make(), c.limit).has_value(), c.status == ReadStatus::whole);
  }
  EXPECT_EQ(readRegularFile("/proc/self/mem", 100).error, EIO);
  fs::remove_all(dir);
}

void write(const fs::path& file, const std::string& text) {
  // Rewrites the same file in place, and closes it at the end of the statement, so the change is
  // complete on return.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(ReadSteadyFile, TakesOnlyAReadDuringWhichTheFileStayedTheSame) {
  const test::TempDir folder("steady");
  const fs::path file = folder.path() / "f";
  struct Case {
    const char* name;
    // Runs between the read and the second look; `look` counts from 0.
    std::function<void(int look)> change;
    ReadStatus status;
    std::string text;
    int looks;
  } cases[] = {
      {"nothing changes", [](int) {}, ReadStatus::whole, "first", 1},
      {"rewritten in place once",
       [&](int look) {
         // Look 0 spoils the first read; the second is left alone and accepted, which makes two
         // looks.
         if (look == 0) write(file, "second, longer");
       },
       ReadStatus::whole, "second, longer", 2},
      {"truncated, then written twice",
       [&](int look) {
         if (look == 0) write(file, "");
         if (look == 1) write(file, "third");
       },
       ReadStatus::whole, "third", 3},
      {"replaced by another file of the same size",
       [&](int look) {
         // "FIRST" is as long as "first", so the size alone would not show the replacement.
         if (look > 0) return;
         write(folder.path() / "other", "FIRST");
         fs::rename(folder.path() / "other", file);
       },
       ReadStatus::whole, "FIRST", 2},
      {"removed",
       [&](int look) {
         if (look == 0) fs::remove(file);
       },
       ReadStatus::missing, "", 1},
      {"rewritten at every look",
       [&](int look) { write(file, look % 2 == 0 ? "longer text" : "short"); },
       ReadStatus::changing, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the file, which the case before may have changed or removed.
    write(file, "first");
    int looks = 0;
    const FileRead read = readSteadyFile(file, 100, 4, [&] { c.change(looks++); });
    EXPECT_EQ(read.status, c.status) << describe(read);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(looks, c.looks);
  }
  write(file, "plain");
  // The callback can be left out, and a single attempt is enough for a quiet file.
  EXPECT_EQ(readSteadyFile(file, 100, 1).text, "plain");
}

}  // namespace
}  // namespace kr
