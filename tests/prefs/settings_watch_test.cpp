#include "linux/watch/settings_watch.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "linux/bus/bus.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDomain = "d";

class SettingsWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    dir_ = root_ / "kavunaruro";
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    loop_.reset(e);
  }
  FilePrefs open() {
    auto p = FilePrefs::open(dir_, kDomain);
    if (!p) ADD_FAILURE() << "cannot open the store";
    return std::move(p).value_or(*FilePrefs::open(root_, "fallback"));
  }

  // Another process writes a=value the way the store does: a temporary file
  // renamed over the settings file.
  void writeElsewhere(std::int64_t value) {
    test::ChildProcess tool({PREFS_TOOL, dir_, kDomain, "set", "a", "i", std::to_string(value)});
    ASSERT_EQ(tool.wait(10s), 0);
  }

  // Runs the loop until `done` holds; false when it does not within 10 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      sd_event_run(loop_.get(), 100'000);
    }
    return true;
  }

  // Runs everything the loop has ready now.
  void settle() {
    while (sd_event_run(loop_.get(), 0) > 0) {
    }
  }

  // The store sees another process's write only once the watch reported it.
  void expectWriteSeenThroughTheWatch(FilePrefs& prefs, std::int64_t value) {
    writeElsewhere(value);
    EXPECT_NE(prefs.integerForKey("a"), value) << "read without a notice";
    EXPECT_TRUE(runUntil([&] { return prefs.integerForKey("a") == value; }));
  }

  test::TempDir tmp_{"watch"};
  const fs::path root_ = tmp_.path();
  fs::path dir_;
  EventLoop loop_;
};

TEST_F(SettingsWatchTest, AFileReplacedByAnotherProcessIsSeenOnceTheLoopRan) {
  FilePrefs prefs = open();
  prefs.setInteger("a", 1);
  SettingsWatch watch(loop_.get(), prefs);
  ASSERT_TRUE(watch.watching());
  ASSERT_EQ(prefs.integerForKey("a"), 1);
  expectWriteSeenThroughTheWatch(prefs, 2);

  // Our own write and its notice keep what was written and what waits.
  prefs.setInteger("b", 3);
  prefs.setValuesDeferred({{"c", std::int64_t{4}}});
  settle();
  EXPECT_EQ(prefs.integerForKey("a"), 2);
  EXPECT_EQ(prefs.integerForKey("b"), 3);
  EXPECT_EQ(prefs.integerForKey("c"), 4);
  EXPECT_TRUE(watch.watching());
  expectWriteSeenThroughTheWatch(prefs, 5);
  EXPECT_EQ(prefs.integerForKey("c"), 4);
}

TEST_F(SettingsWatchTest, AFolderMissingAtStartIsWatchedOnceAWriteMadeIt) {
  FilePrefs prefs = open();
  SettingsWatch watch(loop_.get(), prefs);
  EXPECT_FALSE(watch.watching());
  EXPECT_EQ(prefs.integerForKey("a"), 0);
  watch.check();
  EXPECT_FALSE(watch.watching());

  prefs.setInteger("a", 1);
  watch.check();
  ASSERT_TRUE(watch.watching());
  ASSERT_EQ(prefs.integerForKey("a"), 1);
  expectWriteSeenThroughTheWatch(prefs, 2);
}

// Fills the kernel's event queue for the watch past its end by touching two
// files in turn (the kernel merges an event only with the one before).
void overflowTheQueue(const fs::path& dir) {
  std::ofstream(dir / "x");
  std::ofstream(dir / "y");
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  for (int n = 0; n <= limit; ++n) {
    const fs::path touched = dir / (n % 2 == 0 ? "x" : "y");
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), nullptr, 0), 0);
  }
}

TEST_F(SettingsWatchTest, AFolderThatWentAwayLeavesNoWatchTrusted) {
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> end;
  } cases[] = {
      {"deleted", [](const fs::path& dir) { fs::remove_all(dir); }},
      {"moved aside", [](const fs::path& dir) { fs::rename(dir, fs::path(dir) += ".old"); }},
      // The queue has no room left to tell of the folder's end.
      {"deleted while the event queue was full",
       [](const fs::path& dir) {
         overflowTheQueue(dir);
         fs::remove_all(dir);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_ = root_ / c.name;
    FilePrefs prefs = open();
    prefs.setInteger("a", 1);
    SettingsWatch watch(loop_.get(), prefs);
    ASSERT_TRUE(watch.watching());
    ASSERT_EQ(prefs.integerForKey("a"), 1);

    c.end(dir_);
    fs::create_directories(dir_);
    settle();
    // No event comes from the new folder through the old watch. The periodic
    // check watches the new one, and the first read after it looks, since the
    // file may have changed before.
    writeElsewhere(2);
    watch.check();
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(prefs.integerForKey("a"), 2);
    expectWriteSeenThroughTheWatch(prefs, 3);
  }
}

}  // namespace
}  // namespace kr
