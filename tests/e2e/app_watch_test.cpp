/*
 * Drives the application watch from end to end: real processes run copies of sleep or shell
 * scripts, real desktop entries lie in a temporary data folder, and a test turns the sd-event loop
 * by hand. Writing an entry, starting a child, following an id and handing over the pid lead to
 * callbacks, which the fixture records for the test to compare. Calls such as follow() and
 * started() report before they return, while ends and folder changes arrive only as the loop
 * turns, so those are awaited with runUntil(). Where nothing more may happen, settle() gives a
 * stray event the chance to show itself before the check.
 */
#include "linux/watch/application_watch.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/applications.h"
#include "linux/bus/bus.h"
#include "linux/watch/launch_watch.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One callback as recorded. Equality covers all three fields, so a test can compare a whole
// report, key included, in one step.
struct Report {
  bool active = false;
  SourceKey key;
  std::string label;
  bool operator==(const Report&) const = default;
};

// Desktop entries in a data folder of the test's own, with programs named
// after this test run so that no other process on the machine matches them.
class AppWatchTest : public testing::Test {
 protected:
  AppWatchTest()
      : dir_("app-watch"),
        home_("XDG_DATA_HOME", (dir_.path() / "home").c_str()),
        dirs_("XDG_DATA_DIRS", (dir_.path() / "system").c_str()),
        tag_(std::to_string(::getpid())) {
    // sd_event_new() hands out a reference through a plain pointer; loop_ takes it over and owns
    // it from here on.
    sd_event* raw = nullptr;
    sd_event_new(&raw);
    loop_.reset(raw);
    fs::create_directories(dir_.path() / "bin");
  }

  // An entry whose program is a copy of sleep, returned.
  fs::path sleeperEntry(const std::string& id, const std::string& names,
                        const std::string& program) {
    // The process id is part of the file name, so with tag 4242 "krsleeper" becomes
    // bin/krsleeper-4242.
    const fs::path copy = dir_.path() / "bin" / (program + "-" + tag_);
    // A second call with the same program leaves the copy alone and rewrites only the entry. Tests
    // rely on this to change an entry while a child still runs the copy, as a running executable
    // can't be opened for writing.
    if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
    // `names` must end in a newline, since Exec= follows it directly.
    writeEntry("home", id, names + "Exec=" + copy.string() + " 100\n");
    return copy;
  }

  // `folder` is relative to the temporary folder: "home" and "system" are the two roots the
  // environment variables point at. An existing entry is truncated and written again in place.
  void writeEntry(const std::string& folder, const std::string& id, const std::string& keys) {
    const fs::path file = dir_.path() / folder / "applications" / (id + ".desktop");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << keys;
  }

  // Built on first use, so a test decides which entries and processes exist before the watch does.
  // Later calls return the same object.
  ApplicationWatch& watch() {
    if (!watch_)
      watch_ = std::make_unique<ApplicationWatch>(
          loop_.get(), ApplicationWatch::Handlers{
                           .active =
                               [this](SourceKey key, const std::string& label) {
                                 reports_.push_back({true, key, label});
                               },
                           .ended =
                               [this](SourceKey key) {
                                 // An end carries no label, so it is recorded with an empty one;
                                 // expected ends are written as {false, key, ""}.
                                 reports_.push_back({false, key, ""});
                               },
                           .lookForStarts = nullptr,
                           .installed = [this] { ++installed_; },
                       });
    return *watch_;
  }

  // Runs the loop until `done`, for at most 10 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the first turn, so one that holds already returns without
    // touching the loop.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // The wait is in microseconds: a quiet loop comes back after 0.1 s, so the deadline is still
      // noticed when no event arrives.
      sd_event_run(loop_.get(), 100'000);
    }
    return true;
  }
  // A process just forked still runs the test's own program for a moment,
  // and one in the midst of its exec shows its new program before its
  // command line.
  static bool execed(pid_t pid, const fs::path& program) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    // A failed read_symlink() yields an empty path, which never equals the program, so a process
    // that is gone runs into the timeout. `program` must be free of symlinks, because /proc shows
    // the resolved file.
    while (fs::read_symlink(proc / "exe", ec) != program ||
           std::ifstream(proc / "cmdline").peek() == std::char_traits<char>::eof()) {
      if (std::chrono::steady_clock::now() > until) return false;
      ::usleep(1000);
    }
    return true;
  }

  // Runs what is ready now.
  void settle() {
    // One sd_event_run() dispatches at most one event source, hence several turns; the zero
    // timeout keeps each from waiting.
    for (int i = 0; i < 10; ++i) sd_event_run(loop_.get(), 0);
  }

  int endsReported() const {
    int n = 0;
    // !active counts as 1 for an end and 0 for a start or a new label.
    for (const Report& r : reports_) n += !r.active;
    return n;
  }

  // The order of these members matters: dir_ is constructed before the two variables that take
  // their paths from it, and watch_ is destroyed before the loop_ it was given.
  test::TempDir dir_;
  test::EnvVar home_;
  test::EnvVar dirs_;
  std::string tag_;
  EventLoop loop_;
  std::unique_ptr<ApplicationWatch> watch_;
  std::vector<Report> reports_;
  int installed_ = 0;
};

TEST_F(AppWatchTest, ReportsAStartedApplicationByItsJapaneseNameUntilItEnds) {
  const fs::path program =
      sleeperEntry("org.test.Sleeper", "Name=Sleeper\nName[ja]=眠り番\n", "krsleeper");
  watch().follow({"org.test.Sleeper"});
  EXPECT_TRUE(reports_.empty());

  // The watch is not told of starts by itself here; the test passes the pid to started() once the
  // child shows its own program.
  test::ChildProcess child({program.string(), "100"});
  ASSERT_TRUE(execed(child.pid(), program));
  watch().started({child.pid()});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].active);
  EXPECT_EQ(reports_[0].key.kind, SourceKind::application);
  EXPECT_EQ(reports_[0].label, "眠り番");
  // Seen again by the next look: nothing new.
  watch().started({child.pid()});
  EXPECT_EQ(reports_.size(), 1u);

  child.kill(SIGKILL);
  ASSERT_TRUE(runUntil([this] { return endsReported() == 1; }));
  EXPECT_EQ(reports_.back(), (Report{false, reports_[0].key, ""}));
  EXPECT_FALSE(watch().running("org.test.Sleeper"));
}

TEST_F(AppWatchTest, AnApplicationEndsWithItsLastProcess) {
  const fs::path program = sleeperEntry("sleeper", "Name=Sleeper\n", "krpair");
  test::ChildProcess first({program.string(), "100"});
  test::ChildProcess second({program.string(), "100"});
  ASSERT_TRUE(execed(first.pid(), program));
  ASSERT_TRUE(execed(second.pid(), program));
  // Both run already when the list names the application.
  watch().follow({"sleeper"});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].label, "Sleeper");

  first.kill(SIGKILL);
  ASSERT_TRUE(first.wait(10s));
  // Without these turns the check below would hold simply because the loop never had a chance to
  // report the first exit.
  settle();
  EXPECT_EQ(endsReported(), 0) << "one process of it still runs";
  EXPECT_TRUE(watch().running("sleeper"));

  second.kill(SIGKILL);
  ASSERT_TRUE(runUntil([this] { return endsReported() == 1; }));
  // Two processes, but one start and one end in all.
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(AppWatchTest, KnowsAScriptRunThroughItsInterpreter) {
  // The script waits on a pipe nobody opens: no child of its own.
  const fs::path fifo = dir_.path() / "never";
  // Opening a fifo to read blocks until a writer comes, so both shells stay alive inside their own
  // redirection.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path script = dir_.path() / "bin" / ("krtool-" + tag_ + ".sh");
  std::ofstream(script) << "read line < " << fifo.string() << "\n";
  writeEntry("system", "tool", "Name=Tool\nExec=" + script.string() + " --now\n");
  watch().follow({"tool"});

  // Same interpreter, but the script is not on its command line; only the second shell may be
  // reported.
  test::ChildProcess other({"/bin/sh", "-c", "read line < " + fifo.string()});
  test::ChildProcess tool({"/bin/sh", script.string()});
  // /bin/sh may be a symlink, while /proc names the file behind it.
  ASSERT_TRUE(execed(other.pid(), fs::canonical("/bin/sh")));
  ASSERT_TRUE(execed(tool.pid(), fs::canonical("/bin/sh")));
  watch().started({other.pid(), tool.pid()});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].label, "Tool");
  tool.kill(SIGKILL);
  ASSERT_TRUE(runUntil([this] { return endsReported() == 1; }));
}

TEST_F(AppWatchTest, AnApplicationNoLongerListedEnds) {
  const fs::path program = sleeperEntry("sleeper", "Name=Sleeper\n", "krlisted");
  test::ChildProcess child({program.string(), "100"});
  ASSERT_TRUE(execed(child.pid(), program));
  watch().follow({"sleeper"});
  ASSERT_EQ(reports_.size(), 1u);
  // The process still runs: dropping the id from the list is what ends the application, and it is
  // reported without a turn of the loop.
  watch().follow({});
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1], (Report{false, reports_[0].key, ""}));
  // And starts again, under the same key, when it is listed again.
  watch().follow({"sleeper"});
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[2], reports_[0]);
}

TEST_F(AppWatchTest, ListsTheListedAndTheRunningApplications) {
  const fs::path sleeper = sleeperEntry("org.test.Sleeper", "Name=Sleeper\n", "krmenu");
  const fs::path other = sleeperEntry("org.test.Other", "Name=Other\nName[ja]=他\n", "krother");
  writeEntry("system", "org.test.Idle", "Name=Idle\nExec=kr-never-runs\n");
  // Shares its program with org.test.Other, which runs, yet must stay out of the result because of
  // NoDisplay.
  writeEntry("system", "org.test.Secret", "Name=Secret\nNoDisplay=true\nExec=" + other.string());
  test::ChildProcess running({other.string(), "100"});
  ASSERT_TRUE(execed(running.pid(), other));
  watch().follow({"org.test.Sleeper"});

  const std::vector<KnownApplication> apps =
      watch().applications({"org.test.Missing", "org.test.Sleeper", "org.test.Idle"});
  // Ids asked for come first, in the order given and without the one not installed; a running
  // application that was not asked for follows.
  const std::vector<KnownApplication> expected{
      {.id = "org.test.Sleeper", .name = "Sleeper", .running = false},
      {.id = "org.test.Idle", .name = "Idle", .running = false},
      {.id = "org.test.Other", .name = "他", .running = true},
  };
  EXPECT_EQ(apps, expected);
  EXPECT_TRUE(reports_.empty()) << "an application that is not listed is not followed";
}

// The applications folders are watched: an entry installed, changed or
// removed while the watch runs is taken up without any look at the menu.
TEST_F(AppWatchTest, AListedApplicationInstalledLaterIsFollowedOnceItsEntryAppears) {
  const fs::path program = sleeperEntry("sleeper", "Name=Sleeper\n", "krlate");
  // Takes away the entry and its folder but not the program in bin, which the child needs.
  fs::remove_all(dir_.path() / "home" / "applications");
  test::ChildProcess child({program.string(), "100"});
  ASSERT_TRUE(execed(child.pid(), program));
  watch().follow({"sleeper"});
  EXPECT_TRUE(reports_.empty());
  // Into a data folder that had no applications folder at the start.
  sleeperEntry("sleeper", "Name=Sleeper\n", "krlate");
  ASSERT_TRUE(runUntil([this] { return reports_.size() == 1; })) << "the new entry went unseen";
  EXPECT_EQ(reports_[0].label, "Sleeper");
  const std::vector<KnownApplication> apps = watch().applications({"sleeper"});
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].running);
  // Renamed in place.
  sleeperEntry("sleeper", "Name=Dozer\n", "krlate");
  ASSERT_TRUE(runUntil([this] { return reports_.size() == 2; }));
  // A new name arrives as another active report under the same key, with no end in between.
  EXPECT_EQ(reports_[1], (Report{true, reports_[0].key, "Dozer"}));
  // In a subfolder, where it hides nothing: the id is "vendor-tool".
  writeEntry("home/applications/vendor", "tool", "Name=Tool\nExec=kr-never-runs\n");
  ASSERT_TRUE(runUntil([this] { return !watch().applications({"vendor-tool"}).empty(); }))
      << "an entry in a subfolder went unseen";
  // Removed again: no longer an application to follow.
  fs::remove(dir_.path() / "home" / "applications" / "sleeper.desktop");
  // The child is never killed, so this end comes from the removed entry alone.
  ASSERT_TRUE(runUntil([this] { return reports_.size() == 3; }));
  EXPECT_FALSE(reports_[2].active);
  EXPECT_TRUE(watch().applications({"sleeper"}).empty());
}

// More entries than a turn's share: what the menu asks for is answered at
// once from what is read so far, and installed() tells of the rest.
TEST_F(AppWatchTest, ALargeCatalogueIsReadInShares) {
  const fs::path program = sleeperEntry("zz.sleeper", "Name=Sleeper\n", "krshares");
  for (int i = 0; i < 5000; ++i)
    writeEntry("system", "org.test.App" + std::to_string(i), "Name=App\nExec=kr-never-runs\n");
  test::ChildProcess child({program.string(), "100"});
  ASSERT_TRUE(execed(child.pid(), program));
  // This call creates the watch, and no turn of the loop has run yet, so the last of the 5000
  // entries can't be there.
  EXPECT_TRUE(watch().applications({"org.test.App4999"}).empty()) << "read whole at once";
  EXPECT_EQ(installed_, 0);
  watch().follow({"zz.sleeper"});
  ASSERT_TRUE(runUntil([this] { return installed_ == 1; }));
  const std::vector<KnownApplication> apps = watch().applications({"org.test.App4999"});
  const std::vector<KnownApplication> expected{
      {.id = "org.test.App4999", .name = "App", .running = false},
      {.id = "zz.sleeper", .name = "Sleeper", .running = true},
  };
  EXPECT_EQ(apps, expected);
  // follow() came before the entry was known to be read; the report has to be made up for without
  // a second call.
  ASSERT_EQ(reports_.size(), 1u) << "a listed application that runs is followed once it is read";
  EXPECT_EQ(reports_[0].label, "Sleeper");
  settle();
  EXPECT_EQ(installed_, 1) << "read once";
}

TEST_F(AppWatchTest, AnyListIsHarmless) {
  const fs::path program = sleeperEntry("sleeper", "Name=Sleeper\n", "krmany");
  test::ChildProcess child({program.string(), "100"});
  ASSERT_TRUE(execed(child.pid(), program));
  std::string stored;
  for (int i = 0; i < 10'000; ++i) stored += "org.example.App" + std::to_string(i) + ",";
  stored += "sleeper";
  // Empty items, paths, control characters and bytes that are not valid UTF-8, the last as one
  // item of 100,000 bytes.
  std::string junk = ",,../..,/etc/passwd,\x01\x02\xff,";
  junk.append(100'000, '\xfe');
  for (const std::string& text : {stored, junk, std::string(1'000'000, ',')}) {
    const std::vector<std::string> ids = parseApplicationIds(text);
    watch().follow(ids);
    const std::vector<KnownApplication> apps = watch().applications(ids);
    // The sleeper may turn up even where its id was cut off, because it runs; no other id is
    // installed.
    for (const KnownApplication& app : apps) EXPECT_EQ(app.id, "sleeper");
  }
  // The long list is cut before the one installed id at its end.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AppWatchTest, AUnitOfAFollowedApplicationHasItsProcessesLookedFor) {
  sleeperEntry("org.test.Sleeper", "Name=Sleeper\n", "krunit");
  int looks = 0;
  // A watch of its own, since the fixture's has no lookForStarts handler. No sleeper process is
  // started, so the handlers left null have nothing to report.
  ApplicationWatch watch(loop_.get(), {.active = nullptr,
                                       .ended = nullptr,
                                       .lookForStarts = [&looks] { ++looks; },
                                       .installed = nullptr});
  watch.unitAppeared("app-gnome-org.test.Sleeper-1.scope");
  settle();
  EXPECT_EQ(looks, 0) << "nothing is followed yet";
  watch.follow({"org.test.Sleeper"});
  watch.unitAppeared("app-gnome-org.test.Other-2.scope");
  watch.unitAppeared("session-3.scope");
  settle();
  EXPECT_FALSE(watch.follows("app-gnome-org.test.Other-2.scope"));
  // The id is found in a service instance name too, not just in the scope names used around it.
  EXPECT_TRUE(watch.follows("app-org.test.Sleeper@0a1b.service"));
  watch.unitAppeared("app-gnome-org.test.Sleeper-4.scope");
  watch.unitAppeared("app-flatpak-org.test.Sleeper-5.scope");
  ASSERT_TRUE(runUntil([&looks] { return looks > 0; }));
  // A second look for the other unit would show up in these turns.
  settle();
  EXPECT_EQ(looks, 1) << "units that appear together are looked for once";
}

TEST_F(AppWatchTest, TheLaunchWatchHandsOnTheProcessesItSeesStart) {
  std::vector<long> seen;
  // Made without a loop, so the test calls check() itself: the first call sets the baseline and
  // the second reports what is new.
  LaunchWatch launches(nullptr, {.launched = nullptr,
                                 .started =
                                     [&seen](const std::vector<long>& pids) {
                                       seen.insert(seen.end(), pids.begin(), pids.end());
                                     },
                                 .appUnit = nullptr});
  launches.check();  // what runs already is no start
  const fs::path program = sleeperEntry("sleeper", "Name=Sleeper\n", "krlaunched");
  test::ChildProcess child({program.string(), "100"});
  ASSERT_GT(child.pid(), 0);
  launches.check();
  // Searched for rather than compared whole, as other processes on the machine may start between
  // the two checks.
  EXPECT_NE(std::find(seen.begin(), seen.end(), child.pid()), seen.end());
}

}  // namespace
}  // namespace kr
