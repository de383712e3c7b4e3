// The autostart entry behind the "ログイン時に起動" row, on real files.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/login_item.h"
#include "base/read_file.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

// Exercises LoginItem's static functions on real files in a folder named after the running test.
// SetUp wipes that folder and only computes entry_: its autostart parent is absent until put() or
// enable() makes it. Most fixture tests plant text with put() or call enable(), then compare the
// return value, enabled() and what is on disk. Because entry_ is passed explicitly, they leave the
// user's real autostart path alone. The two LoginItemExec tests need no folder and look at strings
// and at the running process.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(std::getenv("KR_TEST_DIR")) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    entry_ = dir_ / "autostart" / std::string(LoginItem::kFileName);
  }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // next LoginItem call. It also truncates, so a second put() replaces the first.
  void put(const std::string& text) {
    fs::create_directories(entry_.parent_path());
    std::ofstream(entry_) << text;
  }
  fs::path dir_;
  fs::path entry_;
};

TEST_F(LoginItemTest, LivesInTheUsersAutostartFolder) {
  EXPECT_EQ(LoginItem::file(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                                   "org.kavunaruro.KavunaRuro.desktop");
}

struct EnabledCase {
  const char* name;
  const char* text;  // nullptr: no file
  bool enabled;
};

// A missing file and an empty one give opposite answers. Hidden=true counts only inside [Desktop
// Entry], with or without spaces around the equals sign: the row with it under [Desktop Action x]
// stays enabled.
TEST_F(LoginItemTest, EnabledMeansPresentAndNotHidden) {
  const EnabledCase cases[] = {
      {"missing", nullptr, false},
      {"plain", "[Desktop Entry]\nType=Application\nExec=kavunaruro\n", true},
      {"hidden", "[Desktop Entry]\nExec=kavunaruro\nHidden=true\n", false},
      {"hidden with spaces", "[Desktop Entry]\nHidden = true\n", false},
      {"not hidden", "[Desktop Entry]\nHidden=false\n", true},
      {"hidden in another group", "[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n",
       true},
      {"commented out", "[Desktop Entry]\n# Hidden=true\n", true},
      {"empty file", "", true},
  };
  for (const EnabledCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps a row from seeing the previous row's file; removing an absent file is no error.
    fs::remove(entry_);
    if (c.text) put(c.text);
    EXPECT_EQ(LoginItem::enabled(entry_), c.enabled);
  }
}

TEST_F(LoginItemTest, EnableWritesAnEntryThatStartsTheExecutable) {
  ASSERT_TRUE(LoginItem::enable(entry_, "/usr/bin/kavunaruro"));
  EXPECT_TRUE(LoginItem::enabled(entry_));
  const auto text = readFile(entry_);
  ASSERT_TRUE(text);
  // rfind with position 0 can match only at the start, so this is a starts-with check. The later
  // searches include both newlines to match whole lines: a longer path or a key such as TryExec
  // would not pass for Exec.
  EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text->find("\nExec=/usr/bin/kavunaruro\n"), std::string::npos);
  EXPECT_NE(text->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  EXPECT_EQ(text->find("Hidden"), std::string::npos);
  // Nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()),
            1);

  // Disabling has to delete the file, not mark it Hidden=true, which enabled() alone could not
  // tell apart.
  ASSERT_TRUE(LoginItem::disable(entry_));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(LoginItem::enabled(entry_));
}

// The old entry must be replaced as a whole: clearing Hidden while keeping /old/path would satisfy
// enabled() but start the wrong program.
TEST_F(LoginItemTest, EnableReplacesAHiddenEntry) {
  put("[Desktop Entry]\nExec=/old/path\nHidden=true\n");
  ASSERT_FALSE(LoginItem::enabled(entry_));
  ASSERT_TRUE(LoginItem::enable(entry_, "/usr/bin/kavunaruro"));
  EXPECT_TRUE(LoginItem::enabled(entry_));
  EXPECT_EQ(readFile(entry_)->find("/old/path"), std::string::npos);
}

TEST_F(LoginItemTest, EnableRefusesAnExecutableThatIsNotAnAbsolutePath) {
  EXPECT_FALSE(LoginItem::enable(entry_, ""));
  EXPECT_FALSE(LoginItem::enable(entry_, "kavunaruro"));
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(LoginItemTest, AFailedWriteReportsFailureAndLeavesNothing) {
  // A plain file where the autostart folder should be.
  std::ofstream(dir_ / "autostart") << "in the way";
  // No folder or file can be created below a plain file, and this holds for root too, unlike a
  // permission change.
  EXPECT_FALSE(LoginItem::enable(entry_, "/usr/bin/kavunaruro"));
  EXPECT_FALSE(LoginItem::enabled(entry_));
}

TEST_F(LoginItemTest, AFailedRemovalReportsFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove from a read-only folder";
  put("[Desktop Entry]\nExec=kavunaruro\n");
  // Removing a file needs write permission on its folder, not on the file. Read and search stay
  // allowed, so enabled() can still open the entry afterwards.
  fs::permissions(entry_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(LoginItem::disable(entry_));
  EXPECT_TRUE(LoginItem::enabled(entry_));
  // Gives write permission back so that remove_all in the next run's SetUp can empty the folder.
  // The checks above are EXPECT, not ASSERT, so that a failure still reaches this line.
  fs::permissions(entry_.parent_path(), fs::perms::owner_all);
}

TEST_F(LoginItemTest, DisableWithoutEntrySucceeds) { EXPECT_TRUE(LoginItem::disable(entry_)); }

struct ExecCase {
  const char* program;
  const char* value;  // as it stands after "Exec=" in the file
};

// Two escapes apply in turn. One backslash in a path becomes two by quoting and four by the string
// escape; a newline becomes the two characters \n, so the value stays on one line. Characters such
// as ; & | need the quotes but no backslash, and a percent sign is doubled without causing quotes.
TEST(LoginItemExec, ProgramPathsAreQuotedAndEscapedForTheExecKey) {
  const ExecCase cases[] = {
      {"/usr/bin/kavunaruro", "/usr/bin/kavunaruro"},
      {"/opt/Kavuna Ruro/kavunaruro", R"("/opt/Kavuna Ruro/kavunaruro")"},
      // Inside quotes $ and " take a backslash, which the string escape doubles.
      {"/opt/$HOME/k", R"("/opt/\\$HOME/k")"},
      {"/opt/a\"b/k", R"("/opt/a\\"b/k")"},
      {"/opt/back\\slash/k", R"("/opt/back\\\\slash/k")"},
      {"/opt/`id`/k", R"("/opt/\\`id\\`/k")"},
      {"/opt/a;b&c|d/k", R"("/opt/a;b&c|d/k")"},
      // A percent sign is not a field code.
      {"/opt/100%/k", "/opt/100%%/k"},
      {"/opt/new\nline/k", R"("/opt/new\nline/k")"},
  };
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(LoginItem::execValue(c.program), c.value);
    EXPECT_NE(LoginItem::desktopEntry(c.program).find(std::string("\nExec=") + c.value + "\n"),
              std::string::npos);
  }
}

struct ChoiceCase {
  const char* what;
  std::string startedAs;
  std::string running;
  std::string expected;  // relative to the fixture's folder; "" for none
};

TEST_F(LoginItemTest, TheEntryNamesAProgramThatWillStillBeThere) {
  // installed/kavunaruro, a link to it, and nothing at gone/kavunaruro.
  fs::create_directories(dir_ / "installed");
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "installed" / "kavunaruro") << "program";
  fs::create_symlink(dir_ / "installed" / "kavunaruro", dir_ / "bin" / "kavunaruro");
  const std::string d = dir_.string();
  // The path started by wins if it names an existing file, and a link is kept unresolved.
  // Otherwise the running path is used, less the " (deleted)" that Linux appends once the file is
  // unlinked: "installed/kavunaruro (deleted)" yields installed/kavunaruro because a new file
  // stands there, while the same suffix on gone/kavunaruro yields nothing.
  const ChoiceCase cases[] = {
      {"started by its path", d + "/installed/kavunaruro", d + "/installed/kavunaruro",
       "installed/kavunaruro"},
      {"started through a link: the link stays", d + "/bin/kavunaruro", d + "/installed/kavunaruro",
       "bin/kavunaruro"},
      {"a relative path, from the folder it was started in", "bin/../bin/kavunaruro",
       d + "/installed/kavunaruro", "bin/kavunaruro"},
      {"replaced in place, started by name", "kavunaruro", d + "/installed/kavunaruro (deleted)",
       "installed/kavunaruro"},
      {"replaced in place, started by its path", d + "/installed/kavunaruro",
       d + "/installed/kavunaruro (deleted)", "installed/kavunaruro"},
      {"the path started by is gone", d + "/gone/kavunaruro", d + "/installed/kavunaruro",
       "installed/kavunaruro"},
      {"a folder is no program", d + "/installed", d + "/installed/kavunaruro",
       "installed/kavunaruro"},
      {"removed without a replacement", "kavunaruro", d + "/gone/kavunaruro (deleted)", ""},
      {"nothing known", "", "", ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path got = LoginItem::chooseExecutable(c.startedAs, dir_, c.running);
    // Paths compare by their text, so bin/../bin/kavunaruro must come back normalized. The empty
    // case is separate because dir_ / "" would be the folder with a trailing slash, not an empty
    // path.
    EXPECT_EQ(got, c.expected.empty() ? fs::path() : dir_ / c.expected);
  }
}

TEST(LoginItemExec, TheRunningExecutableIsAnAbsolutePathToThisProgram) {
  const fs::path exe = LoginItem::currentExecutable();
  ASSERT_TRUE(exe.is_absolute());
  // Compares the file itself, not the spelling, so a path through a link would pass as well.
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace kr
