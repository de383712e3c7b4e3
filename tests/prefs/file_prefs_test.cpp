/*
 * Exercises the settings store against real files: what it reads, which bytes a write leaves on
 * disk, and what the same process and another reader then see. The fixture gives a test its own
 * temporary root, and `open` makes a store on one domain of the folder below it. A second store,
 * or a run of PREFS_TOOL through `Tool`, plays the other process, so agreement has to come through
 * the file and not from memory. Files put in place by hand stand in for editors, and hooks set on
 * the store run such edits in the middle of its reads and writes. Where warnings are counted, the
 * capture of standard error must begin before the store can print one.
 */
#include "engine/file_prefs.h"
#include "engine/stats.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/env_var.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

// Handed to posix_spawn below, so the tool runs with the test's own environment.
extern char** environ;

namespace kr {
namespace {

namespace fs = std::filesystem;
using Value = Prefs::Value;
using test::CaughtStderr;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The two ends also serve as the expected integer readings of 1e300 and -1e300, which saturate and
// do not wrap.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Gives an empty string for a file that cannot be opened as well as for an empty one; onDisk tells
// these two apart.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates and rewrites in place, so the file keeps its identity and links to it still lead
// there; saveAsEditor is the counterpart that puts a new file under the name. The temporary stream
// closes at the end of the statement, so the next reader finds the whole text.
void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Calls the setter for exactly the type the value holds. Text has no branch here, so tables passed
// through it hold only booleans, integers and doubles.
void set(Prefs& prefs, const std::string& key, const Value& v) {
  std::visit(
      [&](auto x) {
        using T = decltype(x);
        // The exact type is compared because a bool would also convert silently to an integer or a
        // double and be stored as one.
        if constexpr (std::is_same_v<T, bool>) prefs.setBool(key, x);
        if constexpr (std::is_same_v<T, std::int64_t>) prefs.setInteger(key, x);
        if constexpr (std::is_same_v<T, double>) prefs.setDouble(key, x);
      },
      v);
}

// Comparing bits tells -0.0 from 0.0, which == calls equal, and shows a loss in the last digit of
// a double.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// A child process running the prefs tool, its standard output on a pipe.
class Tool {
 public:
  // Starts the child and returns without waiting for it. If the pipe or the spawn fails, pid_
  // stays or becomes -1: `line` then gives nothing and `wait` gives -1, so callers see a failed
  // run.
  explicit Tool(std::vector<std::string> args) {
    args.insert(args.begin(), PREFS_TOOL);
    int fds[2];
    // At exec the child loses both original descriptors, while the copy dup2 makes on standard
    // output lacks the flag and stays open. Without the flag, a second Tool started beside the
    // first would inherit the first one's read end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must not change from here until
    // the spawn. posix_spawn finds the end of the list by the null pointer added after the loop.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end has just been closed. Were it still open, `line` would block after
    // the child exits instead of seeing the end of the output.
    out_ = fds[0];
  }
  // A copy would signal the same process and close the same descriptor a second time.
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  ~Tool() {
    // A test that leaves early through a failed ASSERT may still have a running child. Killing it
    // first keeps the wait from blocking on a writer that does not stop by itself, and the wait
    // reaps it.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  // One line of output, or nothing at the end of the output.
  std::optional<std::string> line() {
    std::string s;
    char c;
    // Anything but one byte read ends the loop: the end of the output, an error, or a descriptor
    // of -1. Characters gathered without a closing newline are dropped, so a line cut off by a
    // kill is not taken for a whole one.
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return s;
      s += c;
    }
    return std::nullopt;
  }

  // Returns the raw waitpid status, not the exit code. It is 0 just for a normal exit with code 0,
  // which is what comparisons with 0 rely on; -1 means there was no child left to wait for.
  int wait() {
    int status = -1;
    if (pid_ > 0) {
      // A signal caught by the test process can interrupt the call; giving up then would leave the
      // child unreaped.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // Once reaped, the number may be given to another process, so neither `kill` nor the
      // destructor may signal it again.
      pid_ = -1;
    }
    return status;
  }

  // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up a write. When this
  // returns the child is gone and the folder no longer changes through it.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Runs the tool to completion; its output's first line, or nothing if it failed.
std::optional<std::string> tool(std::vector<std::string> args) {
  Tool t(std::move(args));
  // Read before waiting, so that the child can deliver its line. Later lines stay in the pipe, so
  // commands run this way must print less than a pipe holds or they block before exiting.
  auto first = t.line();
  const int status = t.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // A successful run without output gives an empty string and not nothing, so
  // ASSERT_TRUE(tool(...)) checks success alone.
  return first ? first : std::string();
}

// Holds the temporary root and the settings folder inside it. Tests may point dir_ elsewhere below
// the root, and `open` and `entries` follow it.
class FilePrefsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // The folder is named here but not created. Tests that put files by hand create it first; the
    // others leave that to the store's first write.
    dir_ = root_ / "store";
  }

  // A refused open is recorded as a test failure, and a store on another domain is returned so
  // that the caller still has an object to work with. The argument of value_or is evaluated on
  // success too, so opening the fallback must itself succeed.
  FilePrefs open(const std::string& domain = "d") {
    auto p = FilePrefs::open(dir_, domain);
    if (!p) ADD_FAILURE() << "cannot open " << domain;
    return std::move(p).value_or(*FilePrefs::open(root_, "fallback"));
  }

  // Names beginning with a dot are listed too, which is how a temporary file left behind by a
  // write shows up. The order is unspecified, and a missing folder throws.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  // Must be declared before root_, which is initialised from it.
  test::TempDir tmp_{"prefs"};
  const fs::path root_ = tmp_.path();
  fs::path dir_;
};

// One combination of a default and a written value for the same key, with the three readings it
// must give. An empty optional means that step is left out.
struct PrecedenceCase {
  const char* name;
  std::optional<Value> registered;
  std::optional<Value> written;
  bool asBool;
  std::int64_t asInteger;
  double asDouble;
};

TEST_F(FilePrefsTest, ReadsWrittenThenRegisteredThenZeroWithConversions) {
  // Truth is taken from the stored value and not from its integer reading: 0.5 is true although it
  // reads as the integer 0. Doubles are cut toward zero, so -2.9 gives -2 where rounding down
  // would give -3.
  const PrecedenceCase cases[] = {
      {"nothing", {}, {}, false, 0, 0.0},
      {"registered bool", true, {}, true, 1, 1.0},
      {"registered integer", std::int64_t{10}, {}, true, 10, 10.0},
      {"registered double", 0.5, {}, true, 0, 0.5},
      {"written zero beats registered", std::int64_t{10}, std::int64_t{0}, false, 0, 0.0},
      {"written false beats registered", true, false, false, 0, 0.0},
      {"written integer", {}, std::int64_t{-7}, true, -7, -7.0},
      {"written double truncates", {}, 2.9, true, 2, 2.9},
      {"negative double truncates", {}, -2.9, true, -2, -2.9},
      {"huge double saturates", {}, 1e300, true, kMax, 1e300},
      {"huge negative saturates", {}, -1e300, true, kMin, -1e300},
      {"written bool as numbers", {}, true, true, 1, 1.0},
      {"integer extremes", {}, kMin, true, kMin, -9223372036854775808.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A domain of its own keeps a value written by one case from answering in the next.
    const std::string domain = "p" + std::to_string(n++);
    const auto check = [&](const FilePrefs& p, bool b, std::int64_t i, double d) {
      EXPECT_EQ(p.boolForKey("k"), b);
      EXPECT_EQ(p.integerForKey("k"), i);
      EXPECT_EQ(bits(p.doubleForKey("k")), bits(d));
    };
    FilePrefs prefs = open(domain);
    if (c.registered) prefs.registerDefaults({{"k", *c.registered}});
    if (c.written) set(prefs, "k", *c.written);
    check(prefs, c.asBool, c.asInteger, c.asDouble);

    // Only the written value outlives the process; the default stays in memory.
    const FilePrefs later = open(domain);
    if (c.written) {
      check(later, c.asBool, c.asInteger, c.asDouble);
    } else {
      check(later, false, 0, 0.0);
      EXPECT_FALSE(fs::exists(prefs.file()));
    }
  }
}

TEST_F(FilePrefsTest, ValuesReadBackBitExactInTheirOwnType) {
  // Picked to break a lossy format. -0.0 has a sign that == does not see, 5e-324 is the smallest
  // double above zero, and 1.0 / 3.0 needs seventeen significant digits. kMax and kMax - 1 become
  // the same double, so integers must not pass through one on the way.
  const Value values[] = {0.1,
                          1e300,
                          60.0,
                          -0.0,
                          1.0 / 3.0,
                          5e-324,
                          std::numeric_limits<double>::max(),
                          9007199254740993.0,
                          kInf,
                          -kInf,
                          std::int64_t{0},
                          std::int64_t{-1},
                          kMax,
                          kMax - 1,
                          kMin,
                          true,
                          false};
  {
    // This store is destroyed at the end of the block, so the one opened next can only know the
    // values from the file.
    FilePrefs prefs = open();
    for (std::size_t i = 0; i < std::size(values); ++i)
      set(prefs, "v" + std::to_string(i), values[i]);
  }
  const FilePrefs prefs = open();
  const std::string text = slurp(prefs.file());
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const std::string key = "v" + std::to_string(i);
    SCOPED_TRACE(key);
    if (const double* d = std::get_if<double>(&values[i])) {
      // A sign lost from -0.0 would pass a comparison with ==.
      EXPECT_EQ(bits(prefs.doubleForKey(key)), bits(*d));
      // Another reader must see a double, not an integer.
      const std::size_t at = text.find(key + "=");
      ASSERT_NE(at, std::string::npos);
      const std::size_t from = at + key.size() + 1;
      const std::string v = text.substr(from, text.find('\n', from) - from);
      std::int64_t ignored = 0;
      // The whole text must not parse as an integer. For 60.0 the parse stops at the point and
      // leaves ".0" over; had the store written 60, it would be used up to the end and the check
      // would fail.
      const auto r = std::from_chars(v.data(), v.data() + v.size(), ignored);
      EXPECT_FALSE(r.ec == std::errc() && r.ptr == v.data() + v.size()) << v;
    } else if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      EXPECT_EQ(prefs.integerForKey(key), *n);
    } else {
      EXPECT_EQ(prefs.boolForKey(key), std::get<bool>(values[i]));
    }
  }
}

TEST_F(FilePrefsTest, NotANumberStaysNotANumber) {
  open().setDouble("nan", std::nan(""));
  // isnan is needed because a NaN is not equal even to itself. The store that wrote it was a
  // temporary and is gone by now.
  EXPECT_TRUE(std::isnan(open().doubleForKey("nan")));
}

TEST_F(FilePrefsTest, AnyKeyFitsTheLineFormat) {
  // Holds the characters that separate keys from values and lines from each other, plus the escape
  // sign itself. "%3D" and "=" are both present with different values, 5 and 9, so an escape that
  // mixed them up would show. The NUL key needs its length given, or it would end after three
  // characters.
  const std::string keys[] = {"a=b", "two\nlines", "cr\rhere",      "100%",
                              "%3D", "",           " spaced ",      std::string("nul\0in", 6),
                              "=",   "日本語",     "#not a comment"};
  {
    FilePrefs prefs = open();
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      // Numbering starts at 1 because a missing key reads as 0.
      prefs.setInteger(keys[i], static_cast<std::int64_t>(i) + 1);
    }
  }
  const FilePrefs prefs = open();
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(prefs.integerForKey(keys[i]), static_cast<std::int64_t>(i) + 1) << i;
  }
  EXPECT_EQ(prefs.integerForKey("a"), 0);
  EXPECT_EQ(prefs.integerForKey("two"), 0);
}

TEST_F(FilePrefsTest, MalformedLinesAreSkippedAndTheRestRead) {
  fs::create_directories(dir_);
  // Opened only to learn the path of the domain's file.
  const FilePrefs probe = open();
  // A number has to fill its whole value: 12x and 1.5.5 do not count, nor does the twenty-digit
  // integer, which is refused and not saturated. Of the two `dup` lines the later wins, the
  // carriage return after 4 is not part of the value, and the last line counts although no newline
  // ends it.
  put(probe.file(),
      "good=5\nnoequals\nflag=TRUE\nint=12x\nd=1.5.5\nbig=99999999999999999999\n%zz=3\n"
      "\n=\ndup=1\ndup=2\nx=\ncrlf=4\r\nok=true\ntrailing=7");
  FilePrefs prefs = open();
  const std::pair<const char*, std::int64_t> expected[] = {
      {"good", 5}, {"noequals", 0}, {"flag", 1}, {"int", 0},  {"d", 0},  {"big", 0},
      {"%zz", 0},  {"dup", 2},      {"x", 0},    {"crlf", 4}, {"ok", 1}, {"trailing", 7}};
  for (const auto& [key, value] : expected) EXPECT_EQ(prefs.integerForKey(key), value) << key;

  // A write keeps every readable value.
  prefs.setInteger("new", 1);
  const FilePrefs later = open();
  EXPECT_EQ(later.integerForKey("good"), 5);
  // This was the last line and had no newline. Had the new line been joined straight onto it, the
  // value would no longer be a number and would read as 0.
  EXPECT_EQ(later.integerForKey("trailing"), 7);
  EXPECT_EQ(later.integerForKey("new"), 1);

  // Something far too big to be ours reads as empty.
  put(probe.file(), std::string(3 << 20, 'a') + "=1\nz=1\n");
  // The line with z is well formed, so 0 shows that nothing was taken from the three-mebibyte
  // file, not merely that its long line was skipped.
  EXPECT_EQ(open().integerForKey("z"), 0);
}

TEST_F(FilePrefsTest, TextValuesReadBackAndNeverHideATypedOne) {
  fs::create_directories(dir_);
  const FilePrefs probe = open();
  // For `num` and `flag` a typed line and a text line compete. The typed one wins whether it comes
  // first, as 5 before five, or last, as on after oops. With text alone, as for `last`, the later
  // line wins.
  put(probe.file(),
      "t=hello world\nnum=5\nnum=five\nflag=oops\nflag=on\nlast=a\nlast=b\nempty=\n"
      "spaced= x \nlist=a,b\r\n");
  FilePrefs prefs = open();
  prefs.registerDefaults({{"t", std::int64_t{7}},
                          {"empty", std::string("default")},
                          {"missing", std::string("default")}});
  // A typed value is given in its standard spelling, so `flag` reads as true although the line
  // says on. An empty written text still counts as written and hides the default, while `missing`
  // falls back to its default.
  const std::pair<const char*, const char*> texts[] = {
      {"t", "hello world"}, {"num", "5"},           {"flag", "true"}, {"last", "b"},  {"empty", ""},
      {"spaced", " x "},    {"missing", "default"}, {"list", "a,b"},  {"nothing", ""}};
  for (const auto& [key, text] : texts) EXPECT_EQ(prefs.stringForKey(key), text) << key;
  // Text where a number belongs reads as if the line were not there.
  EXPECT_EQ(prefs.integerForKey("t"), 7);
  // The registered integer 7 answers in the other types as well, since the text does not convert.
  EXPECT_EQ(prefs.doubleForKey("t"), 7.0);
  EXPECT_TRUE(prefs.boolForKey("t"));
  EXPECT_EQ(prefs.integerForKey("last"), 0);
  EXPECT_EQ(prefs.integerForKey("num"), 5);
  EXPECT_TRUE(prefs.boolForKey("flag"));

  // Written text is one line, whatever it holds, and reads back.
  prefs.setString("written", std::string("a,b\nc\rd\0e", 10));
  prefs.setString("looksTyped", "true");
  const FilePrefs later = open();
  // Newline, carriage return and NUL are dropped from text, while in keys they survive. The length
  // 10 takes in the literal's closing NUL, and six characters come back.
  EXPECT_EQ(later.stringForKey("written"), "a,bcde");
  EXPECT_EQ(later.stringForKey("looksTyped"), "true");
  // A line does not record which setter wrote it, so text spelled like a boolean reads as one too.
  EXPECT_TRUE(later.boolForKey("looksTyped"));
  EXPECT_EQ(later.stringForKey("t"), "hello world");
  const std::string text = slurp(later.file());
  // The leading newline in the search shows that the entry starts a line of its own.
  EXPECT_NE(text.find("\nwritten=a,bcde\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("t=hello world\nnum=5\n"), 0u) << text;
}

TEST_F(FilePrefsTest, WritesCreateAPrivateFolderAndFile) {
  // Three levels are missing, so the first write has to create them all.
  dir_ = root_ / "a" / "b" / "kavunaruro";
  FilePrefs prefs = open();
  prefs.setBool("display", false);
  // Walks up from the settings folder through the created parents and stops before root_, which
  // the test did not have the store make.
  for (fs::path p = dir_; p != root_; p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  struct stat st {};
  ASSERT_EQ(::stat(prefs.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file used for the write must be gone as well.
  EXPECT_EQ(entries(), std::vector<std::string>{"d.conf"});
}

TEST_F(FilePrefsTest, AnotherProcessesWritesAreSeenAndKept) {
  FilePrefs prefs = open();
  prefs.setInteger("a", 1);
  ASSERT_EQ(prefs.integerForKey("a"), 1);

  // Same size, same second: only the replaced file tells the change.
  ASSERT_TRUE(tool({dir_, "d", "set", "a", "i", "2"}));
  EXPECT_EQ(prefs.integerForKey("a"), 2);
  ASSERT_TRUE(tool({dir_, "d", "set", "b", "d", "0.1"}));
  EXPECT_EQ(bits(prefs.doubleForKey("b")), bits(0.1));

  prefs.setBool("c", true);
  EXPECT_EQ(tool({dir_, "d", "get", "a", "i"}), "2");
  EXPECT_EQ(tool({dir_, "d", "get", "b", "d"}), "0.1");
  EXPECT_EQ(tool({dir_, "d", "get", "c", "b"}), "true");
}

TEST_F(FilePrefsTest, AReadBatchLooksAtTheFileOnceAndSeesItsOwnWrites) {
  FilePrefs prefs = open();
  prefs.setInteger("a", 1);
  {
    const Prefs::ReadBatch batch(prefs);
    // Takes the batch's look at the file, so it has to come before the tool's write; otherwise the
    // next read would already see 2.
    ASSERT_EQ(prefs.integerForKey("a"), 1);
    ASSERT_TRUE(tool({dir_, "d", "set", "a", "i", "2"}));
    EXPECT_EQ(prefs.integerForKey("a"), 1) << "the batch answers from its first look";
    // A write merges with the current file, so the other process's value survives it.
    prefs.setInteger("b", 3);
    EXPECT_EQ(prefs.integerForKey("b"), 3);
    // Writing b made the store read the file again for the merge, which moves the batch on from 1
    // to the tool's 2. The 4 written next is seen only once the batch object is destroyed.
    EXPECT_EQ(prefs.integerForKey("a"), 2);
    ASSERT_TRUE(tool({dir_, "d", "set", "a", "i", "4"}));
  }
  EXPECT_EQ(prefs.integerForKey("a"), 4) << "after the batch the file is looked at again";
  EXPECT_EQ(tool({dir_, "d", "get", "b", "i"}), "3");
}

TEST_F(FilePrefsTest, AWatchedStoreLooksAtTheFileOnlyAfterANotice) {
  // Before `then` runs, a=1 has been read into memory and the tool has put a=2 in the file. `seen`
  // is 2 where the next read has to look at the file and 1 where memory must answer.
  const struct {
    const char* name;
    bool watchedBefore;
    // What happens after another process replaced the file.
    std::function<void(FilePrefs&)> then;
    std::int64_t seen;
  } cases[] = {
      {"unwatched: every read looks", false, [](FilePrefs&) {}, 2},
      {"watched, told nothing: the last look stands", true, [](FilePrefs&) {}, 1},
      {"watched, told of a change", true, [](FilePrefs& p) { p.mayHaveChanged(); }, 2},
      {"the watch lost", true, [](FilePrefs& p) { p.setWatched(false); }, 2},
      {"the watch lost and begun again before a read", true,
       [](FilePrefs& p) {
         // Changes made while there was no watch bring no notice, so beginning it again must not
         // revive the earlier look.
         p.setWatched(false);
         p.setWatched(true);
       },
       2},
      {"watched from then on: the change came before the watch", false,
       [](FilePrefs& p) { p.setWatched(true); }, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string domain = "w" + std::to_string(n++);
    FilePrefs prefs = open(domain);
    prefs.setInteger("a", 1);
    // Set before the read that follows, so that this look falls within the watch. A look made
    // before the watch began does not stand, as the last case checks.
    prefs.setWatched(c.watchedBefore);
    ASSERT_EQ(prefs.integerForKey("a"), 1);

    ASSERT_TRUE(tool({dir_, domain, "set", "a", "i", "2"}));
    c.then(prefs);
    EXPECT_EQ(prefs.integerForKey("a"), c.seen);
    // Told of the change, every store sees it.
    prefs.mayHaveChanged();
    EXPECT_EQ(prefs.integerForKey("a"), 2);
  }
}

TEST_F(FilePrefsTest, AWatchedStoreMergesItsWritesAndKeepsThemThroughTheirNotice) {
  FilePrefs prefs = open();
  prefs.setWatched(true);
  prefs.setInteger("a", 1);
  ASSERT_EQ(prefs.integerForKey("a"), 1);

  // Another process's write not yet reported: a write still merges with it.
  ASSERT_TRUE(tool({dir_, "d", "set", "b", "i", "2"}));
  prefs.setInteger("a", 3);
  EXPECT_EQ(tool({dir_, "d", "get", "b", "i"}), "2");
  // No notice came for the tool's write; the store knows b from the merge made by its own write of
  // a.
  EXPECT_EQ(prefs.integerForKey("b"), 2);

  // The notice of our own write, with a deferred value pending.
  prefs.setValuesDeferred({{"c", std::int64_t{4}}});
  // The notice sends the next read back to the file, which does not hold c yet. The deferred value
  // has to be laid over what is read there, or it would be lost before the flush.
  prefs.mayHaveChanged();
  EXPECT_EQ(prefs.integerForKey("a"), 3);
  EXPECT_EQ(prefs.integerForKey("b"), 2);
  EXPECT_EQ(prefs.integerForKey("c"), 4);
  ASSERT_TRUE(prefs.flush());
  EXPECT_EQ(tool({dir_, "d", "get", "c", "i"}), "4");
  EXPECT_EQ(tool({dir_, "d", "get", "a", "i"}), "3");
}

TEST_F(FilePrefsTest, AWatchedStoreLooksAtEveryReadAtAFileThatLivesElsewhereToo) {
  // Changes made through the other folder never reach a watch on this one.
  const struct {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& file)> make;
  } cases[] = {
      {"a link to a file elsewhere",
       [](const fs::path& target, const fs::path& file) { fs::create_symlink(target, file); }},
      {"a file with a second name elsewhere",
       [](const fs::path& target, const fs::path& file) { fs::create_hard_link(target, file); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string domain = "l" + std::to_string(n);
    // Both the domain and the other folder carry the case number, so the link of one case cannot
    // meet the file of another.
    const fs::path elsewhere = root_ / ("elsewhere" + std::to_string(n++));
    fs::create_directories(elsewhere);
    fs::create_directories(dir_);
    const fs::path target = elsewhere / "real.conf";
    put(target, "a=1\n");
    FilePrefs prefs = open(domain);
    // The link is made after the store is opened but before its first read, which therefore
    // already goes through it.
    c.make(target, prefs.file());
    prefs.setWatched(true);
    ASSERT_EQ(prefs.integerForKey("a"), 1);

    // `put` rewrites in place, which matters for the hard link: a rename over the target would
    // part the two names and leave the store's file at a=1.
    put(target, "a=2\nb=3\n");
    EXPECT_EQ(prefs.integerForKey("a"), 2);
  }
}

TEST_F(FilePrefsTest, ConcurrentWritersKeepEachOthersKeys) {
  constexpr int kCount = 40;
  {
    // Both constructors return while their child is running, so the two processes write to the
    // same file at the same time.
    Tool x({dir_, "d", "fill", "x", std::to_string(kCount)});
    Tool y({dir_, "d", "fill", "y", std::to_string(kCount)});
    ASSERT_EQ(x.wait(), 0);
    ASSERT_EQ(y.wait(), 0);
  }
  const FilePrefs prefs = open();
  for (int n = 0; n < kCount; ++n) {
    // A key lost to the other writer would read as 0, which n + 1 is for no n.
    EXPECT_EQ(prefs.integerForKey("x" + std::to_string(n)), n + 1);
    EXPECT_EQ(prefs.integerForKey("y" + std::to_string(n)), n + 1);
  }
}

TEST_F(FilePrefsTest, AWriterKilledMidWriteNeverLeavesAPartialFile) {
  open().setInteger("keep", 7);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::int64_t last = 0;
    {
      Tool churn({dir_, "d", "churn", "n"});
      // Goes on until a printed number reaches 25, then 50, then 75, so that the kill arrives with
      // writes in full flow and at a different point in each round.
      while (last < 25 * (round + 1)) {
        const auto l = churn.line();
        // Without this the loop would spin for ever once the writer had ended. Leaving the test
        // here still kills and reaps it through the destructor.
        ASSERT_TRUE(l) << "the writer stopped";
        std::from_chars(l->data(), l->data() + l->size(), last);
      }
      churn.kill();
    }
    const FilePrefs prefs = open();
    EXPECT_EQ(prefs.integerForKey("keep"), 7);
    // A printed number must already be in the file. The writer may have saved a higher one before
    // the kill reached it, so equality would be too strict.
    EXPECT_GE(prefs.integerForKey("n"), last);
    const std::string text = slurp(prefs.file());
    ASSERT_FALSE(text.empty());
    // Together with the two keys read above, the closing newline shows that the text was not cut
    // short.
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST_F(FilePrefsTest, LeftoverTemporaryFilesAreIgnoredAndRemovedWithTheDomain) {
  FilePrefs prefs = open();
  prefs.setInteger("a", 1);
  // Looks like what an interrupted write leaves: the temporary name with its leading dot and six
  // closing characters, and an unfinished last line. Had it been read, a would be 9.
  put(dir_ / ".d.conf.Ab12Cd", "a=9\nb=");
  EXPECT_EQ(open().integerForKey("a"), 1);
  prefs.setInteger("b", 2);
  EXPECT_EQ(open().integerForKey("a"), 1);
  EXPECT_TRUE(FilePrefs::removeDomain(dir_, "d"));
  EXPECT_TRUE(entries().empty());
}

// What lies at a path: the bytes of a file, or the kind of anything else.
std::string onDisk(const fs::path& p) {
  struct stat st {};
  // lstat describes a link itself and does not follow it. Opening a FIFO to read it would block
  // until a writer came, so the kind is settled before any content is read.
  if (::lstat(p.c_str(), &st) != 0) return "(missing)";
  if (S_ISLNK(st.st_mode)) return "(link to " + fs::read_symlink(p).string() + ")";
  if (S_ISFIFO(st.st_mode)) return "(fifo)";
  if (S_ISDIR(st.st_mode)) return "(folder)";
  return slurp(p);
}

constexpr Instant kStart = 1'800'000'000;

// A settings file as found on disk, with what is read from it and what must be left after a
// session and a write. `make` runs once the store is open, so its first read meets the file as
// made.
struct Fixture {
  const char* name;
  // Puts the settings file in place.
  std::function<void(const fs::path& file)> make;
  // Values read before anything is written.
  std::vector<std::pair<const char*, Value>> reads;
  // The statistics as read: total, count, longest.
  double total;
  std::int64_t count;
  double longest;
  // The file after a 30-second session and one setting written; nothing when
  // the file must be left as it was.
  std::optional<std::string> after;
  // What the log says, or nothing.
  const char* warning;
};

void text(const fs::path& file, std::string_view content) { put(file, content); }

TEST_F(FilePrefsTest, SettingsFilesAreReadAndOnlyOurLinesRewritten) {
  // Starts with valid settings, so reading 0 for them shows that the file is refused as a whole
  // and not read up to the limit.
  const std::string oversize = std::string("statCount=7\nstatTotal=36000.0\ndefaultMinutes=60\n") +
                               std::string(2 << 20, '#') + "\n";
  // Known keys change on their own lines, as statCount from 7 to 8 and statTotal from 36000.0 to
  // 36030.0, and keys that the file lacks are added at the end. Other lines keep their place and
  // their bytes. Where the file ends its lines with CRLF, the added ones do too.
  const Fixture fixtures[] = {
      {"foreign keys, comments and lines without '='",
       [](const fs::path& f) {
         text(f,
              "# kept by hand\ntheme=dark\nstatCount=7\nnoequals\n[group]\nstatTotal=36000.0\n"
              "defaultMinutes=60\n%zz=1\n");
       },
       {{"defaultMinutes", std::int64_t{60}}, {"theme", std::int64_t{0}}, {"display", true}},
       36000,
       7,
       0,
       "# kept by hand\ntheme=dark\nstatCount=8\nnoequals\n[group]\nstatTotal=36030.0\n"
       "defaultMinutes=60\n%zz=1\nstatLongest=30.0\nstartOnRuro=false\n",
       nullptr},
      {"CRLF line ends",
       [](const fs::path& f) { text(f, "statTotal=100\r\nstatCount=2\r\ndisplay=false\r\n"); },
       {{"display", false}},
       100,
       2,
       0,
       "statTotal=130.0\r\nstatCount=3\r\ndisplay=false\r\nstatLongest=30.0\r\nstartOnRuro="
       "false\r\n",
       nullptr},
      {"booleans in other words and values not understood",
       [](const fs::path& f) {
         // Words for true and false count in any case, while maybe is no value and leaves
         // batteryLimit at its default of 10. Lines not written to keep their spelling, and the
         // last one, without a newline here, gets one before others follow.
         text(f,
              "display=Off\nhotkey=NO\nstartAtLaunch=yes\nstartOnRuro=True\nbatteryLimit=maybe\n"
              "statTotal=lots\nstatCount=4");
       },
       {{"display", false},
        {"hotkey", false},
        {"startAtLaunch", true},
        {"startOnRuro", true},
        {"batteryLimit", std::int64_t{10}}},
       0,
       4,
       0,
       "display=Off\nhotkey=NO\nstartAtLaunch=yes\nstartOnRuro=false\nbatteryLimit=maybe\n"
       "statTotal=30.0\nstatCount=5\nstatLongest=30.0\n",
       nullptr},
      {"statistics no counting can produce",
       [](const fs::path& f) { text(f, "statTotal=nan\nstatLongest=inf\nstatCount=-5\n"); },
       {},
       0,
       0,
       0,
       "statTotal=30.0\nstatLongest=30.0\nstatCount=1\nstartOnRuro=false\n",
       "statTotal is not a number"},
      {"an infinite count and a negative total",
       [](const fs::path& f) { text(f, "statTotal=-1.5\nstatCount=-inf\nstatLongest=20.0\n"); },
       {},
       0,
       0,
       20,
       "statTotal=30.0\nstatCount=1\nstatLongest=30.0\nstartOnRuro=false\n",
       "statCount is infinite"},
      {"over 1 MiB",
       [&](const fs::path& f) { text(f, oversize); },
       {{"defaultMinutes", std::int64_t{0}}},
       0,
       0,
       0,
       std::nullopt,
       "too large"},
      {"a FIFO",
       [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       {{"display", true}},
       0,
       0,
       0,
       std::nullopt,
       "not a regular file"},
      {"a folder",
       [](const fs::path& f) { fs::create_directory(f); },
       {{"display", true}},
       0,
       0,
       0,
       std::nullopt,
       "not a regular file"},
      // Reading /proc/self/mem from offset 0 fails with EIO: an I/O error
      // in the middle of the read, as a failing disk or network folder gives.
      {"an I/O error",
       [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); },
       {{"startAtLaunch", true}},
       0,
       0,
       0,
       std::nullopt,
       "Input/output error"},
  };
  int n = 0;
  for (const Fixture& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    dir_ = root_ / ("f" + std::to_string(n++));
    fs::create_directories(dir_);
    // Set up before the store, so that a warning from any of its reads or writes below is caught.
    CaughtStderr log;
    FilePrefs prefs = open();
    prefs.registerDefaults({{"display", true},
                            {"startAtLaunch", true},
                            {"startOnRuro", true},
                            {"batteryLimit", std::int64_t{10}},
                            {"hotkey", true},
                            {"defaultMinutes", std::int64_t{0}}});
    fx.make(prefs.file());
    // The state to compare with where `after` is empty: the store must then leave the file, link,
    // FIFO or folder as it is.
    const std::string before = onDisk(prefs.file());

    for (const auto& [key, expected] : fx.reads) {
      // The tables hold booleans and integers only; std::get in the other branch would throw for
      // anything else.
      if (const bool* b = std::get_if<bool>(&expected)) {
        EXPECT_EQ(prefs.boolForKey(key), *b) << key;
      } else {
        EXPECT_EQ(prefs.integerForKey(key), std::get<std::int64_t>(expected)) << key;
      }
    }
    Stats stats(prefs);
    EXPECT_EQ(stats.total(), fx.total);
    EXPECT_EQ(stats.count(), fx.count);
    EXPECT_EQ(stats.longest(), fx.longest);

    // The three calls make one session of 30, which has to raise the count by one and the total by
    // 30 over whatever was read.
    stats.begin(kStart);
    stats.started();
    stats.finish(kStart + 30);
    prefs.setBool("startOnRuro", false);
    // Whatever the file, this process goes on with what it wrote.
    EXPECT_FALSE(prefs.boolForKey("startOnRuro"));
    // Counts on from the value as read, not from the text: a statCount of -5 reads as 0 and so
    // becomes 1.
    EXPECT_EQ(stats.count(), fx.count + 1);
    EXPECT_EQ(stats.total(), fx.total + 30);

    EXPECT_EQ(onDisk(prefs.file()), fx.after.value_or(before));
    EXPECT_EQ(entries(), std::vector<std::string>{"d.conf"});
    const std::string logged = log.text();
    if (fx.warning) {
      EXPECT_NE(logged.find(fx.warning), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged, "");
    }
    if (fx.after) {
      // Another process reads what was written.
      const FilePrefs later = open();
      EXPECT_FALSE(later.boolForKey("startOnRuro"));
      EXPECT_EQ(later.integerForKey("statCount"), fx.count + 1);
    }
  }
}

// Ways a write can fail even for root, each with its undoing.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping occurrences count separately.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A way to make saving fail and the step that takes it back. Both run twice per case and the
// folder is shared with the later cases, so `undo` has to restore everything `apply` changed.
struct Breakage {
  const char* name;
  const char* cause;  // what the warning says
  std::function<void(const fs::path& dir, const fs::path& file)> apply;
  std::function<void(const fs::path& dir, const fs::path& file)> undo;
};

// Kept outside the functions because `apply` stores the process's limit and signal handler and
// `undo`, a separate function, puts them back.
rlimit savedLimit{};
void (*savedHandler)(int) = nullptr;

TEST_F(FilePrefsTest, AFailedWriteKeepsTheOldFileAndTheNewValueInMemory) {
  const Breakage breakages[] = {
      {"disk full", "cannot be saved (File too large)",
       [](const fs::path&, const fs::path&) {
         // Files may not grow past 2 bytes; the write fails with EFBIG.
         ::getrlimit(RLIMIT_FSIZE, &savedLimit);
         // By default this signal ends the process. With it ignored, the write returns an error
         // that the store can handle.
         savedHandler = std::signal(SIGXFSZ, SIG_IGN);
         rlimit tiny = savedLimit;
         // Only the soft limit is lowered; a process may raise it again up to the hard limit
         // without special rights, which the undo relies on.
         tiny.rlim_cur = 2;
         ::setrlimit(RLIMIT_FSIZE, &tiny);
       },
       [](const fs::path&, const fs::path&) {
         ::setrlimit(RLIMIT_FSIZE, &savedLimit);
         std::signal(SIGXFSZ, savedHandler);
       }},
      {"file name taken by a folder", "cannot be read (not a regular file)",
       [](const fs::path&, const fs::path& file) {
         // The += works on a temporary copy of the path, so `file` itself keeps its name for the
         // next line.
         fs::rename(file, fs::path(file) += ".bak");
         fs::create_directory(file);
       },
       [](const fs::path&, const fs::path& file) {
         // Removes a folder only if it is empty, so this also needs the store to have put nothing
         // inside.
         fs::remove(file);
         fs::rename(fs::path(file) += ".bak", file);
       }},
      {"folder replaced by a file", "cannot be saved (Not a directory)",
       [](const fs::path& dir, const fs::path&) {
         fs::rename(dir, fs::path(dir) += ".moved");
         // With a plain file in the folder's place, paths below it fail with "Not a directory".
         put(dir, "");
       },
       [](const fs::path& dir, const fs::path&) {
         fs::remove(dir);
         fs::rename(fs::path(dir) += ".moved", dir);
       }},
  };
  int n = 0;
  for (const auto& b : breakages) {
    SCOPED_TRACE(b.name);
    const std::string domain = "f" + std::to_string(n++);
    FilePrefs prefs = open(domain);
    prefs.setInteger("a", 1);
    const std::string before = slurp(prefs.file());

    std::string logged;
    b.apply(dir_, prefs.file());
    {
      CaughtStderr log;
      prefs.setInteger("a", 2);
      prefs.setDouble("b", 0.25);
      logged = log.text();
    }
    // Read while the breakage lasts, so that the new values can only come from memory. The checks
    // wait until the undo has put things back, since they look at the real file again.
    const std::int64_t a = prefs.integerForKey("a");
    const double bValue = prefs.doubleForKey("b");
    b.undo(dir_, prefs.file());
    // Told once, with its cause, however many writes fail.
    EXPECT_EQ(occurrences(logged, "warning: settings file"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, b.cause), 1u) << logged;

    EXPECT_EQ(a, 2);
    EXPECT_EQ(bValue, 0.25);
    EXPECT_EQ(slurp(prefs.file()), before);
    // A store opened afresh knows only the file, which still holds the old value.
    EXPECT_EQ(open(domain).integerForKey("a"), 1);
    for (const auto& name : entries()) EXPECT_FALSE(name.starts_with(".")) << name;

    // The next write that succeeds takes the kept values along.
    prefs.setBool("c", true);
    const FilePrefs later = open(domain);
    EXPECT_EQ(later.integerForKey("a"), 2);
    EXPECT_EQ(later.doubleForKey("b"), 0.25);
    EXPECT_TRUE(later.boolForKey("c"));

    // After a save succeeded, the next failure is told again.
    b.apply(dir_, prefs.file());
    {
      CaughtStderr log;
      prefs.setBool("d", true);
      logged = log.text();
    }
    b.undo(dir_, prefs.file());
    EXPECT_EQ(occurrences(logged, b.cause), 1u) << logged;
  }
}

// An editor's save: a new file written beside the old one and renamed over it.
void saveAsEditor(const fs::path& file, std::string_view text) {
  // Written in the same folder so that the rename stays within one file system and swaps the file
  // in a single step.
  const fs::path next = file.string() + "~";
  put(next, text);
  fs::rename(next, file);
}

// Another program saves the file after the store read it and before the
// store's rename: the save is read, merged with the store's write and kept.
TEST_F(FilePrefsTest, AnOutsideSaveMadeWhileItWritesIsMergedNotLost) {
  // A merge starts from what the last save left on disk, not from what the store read earlier. So
  // once the file is removed, the a=1 read before does not come back and b=2 stands alone.
  const struct {
    const char* name;
    // The saves made at the store's tries, one at each, the first at the first.
    std::vector<std::function<void(const fs::path& file)>> saves;
    std::string kept;  // the file after the store's write of b=2
    std::int64_t a;
  } cases[] = {
      {"a new file renamed over it",
       {[](const fs::path& f) { saveAsEditor(f, "a=1\ntheme=dark\n"); }},
       "a=1\ntheme=dark\nb=2\n",
       1},
      {"a rewrite in place", {[](const fs::path& f) { put(f, "a=7\n"); }}, "a=7\nb=2\n", 7},
      {"the file removed", {[](const fs::path& f) { fs::remove(f); }}, "b=2\n", 0},
      {"saved again while it merges",
       {[](const fs::path& f) { saveAsEditor(f, slurp(f) + "edit0=1\n"); },
        [](const fs::path& f) { saveAsEditor(f, slurp(f) + "edit1=1\n"); },
        [](const fs::path& f) { saveAsEditor(f, slurp(f) + "edit2=1\n"); }},
       "a=1\nedit0=1\nedit1=1\nedit2=1\nb=2\n",
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_ = root_ / ("outside" + std::to_string(n++));
    fs::create_directories(dir_);
    for (const bool watched : {false, true}) {
      SCOPED_TRACE(watched ? "watched" : "unwatched");
      FilePrefs prefs = open(watched ? "w" : "u");
      prefs.setWatched(watched);
      put(prefs.file(), "a=1\n");
      ASSERT_EQ(prefs.integerForKey("a"), 1);
      std::size_t tries = 0;
      // Runs at each try, just before the store would put its new file in place. Past the end of
      // the list it only counts, which lets that try succeed.
      prefs.setBeforeReplace([&] {
        if (tries < c.saves.size()) c.saves[tries](prefs.file());
        ++tries;
      });
      prefs.setInteger("b", 2);
      EXPECT_EQ(slurp(prefs.file()), c.kept);
      prefs.setBeforeReplace({});
      EXPECT_EQ(prefs.integerForKey("b"), 2);
      EXPECT_EQ(prefs.integerForKey("a"), c.a);
      // A save spoils the try it falls in, and the first try without one goes through: three saves
      // take four tries.
      EXPECT_EQ(tries, c.saves.size() + 1);
      for (const std::string& name : entries()) EXPECT_NE(name[0], '.') << "left: " << name;
    }
  }
}

// A file saved again at every try is left as its last save made it; the
// store's value waits in memory for the next write, with one warning.
TEST_F(FilePrefsTest, AFileSavedAtEveryTryIsLeftAndTheWriteWaits) {
  fs::create_directories(dir_);
  CaughtStderr log;
  FilePrefs prefs = open();
  put(prefs.file(), "a=1\n");
  ASSERT_EQ(prefs.integerForKey("a"), 1);
  int saves = 0;
  // Gives the file a new content at every try, so none can succeed, and the counter shows how
  // often the store tried.
  prefs.setBeforeReplace(
      [&] { saveAsEditor(prefs.file(), "a=" + std::to_string(++saves) + "\n"); });
  prefs.setInteger("b", 2);
  EXPECT_EQ(slurp(prefs.file()), "a=" + std::to_string(saves) + "\n");
  // The store must try more than once but give up in the end; the exact number is left open.
  EXPECT_GT(saves, 1);
  EXPECT_LT(saves, 20);
  EXPECT_EQ(prefs.integerForKey("b"), 2);
  prefs.setBeforeReplace({});
  // With the hook gone the file holds still, and the waiting b goes in ahead of c.
  prefs.setInteger("c", 3);
  EXPECT_EQ(slurp(prefs.file()), "a=" + std::to_string(saves) + "\nb=2\nc=3\n");
  EXPECT_EQ(occurrences(log.text(), "changes too often to be saved"), 1u) << log.text();
}

TEST_F(FilePrefsTest, RemovingADomainLeavesDefaultsAndOtherDomains) {
  FilePrefs prefs = open("suite");
  prefs.registerDefaults({{"display", true}, {"batteryLimit", std::int64_t{10}}});
  prefs.setBool("display", false);
  prefs.setInteger("batteryLimit", 30);
  prefs.setDouble("statTotal", 12.5);
  open("other").setInteger("x", 1);

  EXPECT_TRUE(FilePrefs::removeDomain(dir_, "suite"));
  // The store is still open and holds the old values, yet must notice that the file is gone and
  // fall back to its defaults. statTotal has none and reads as 0.
  EXPECT_TRUE(prefs.boolForKey("display"));
  EXPECT_EQ(prefs.integerForKey("batteryLimit"), 10);
  EXPECT_EQ(prefs.doubleForKey("statTotal"), 0.0);
  EXPECT_FALSE(fs::exists(prefs.file()));
  EXPECT_EQ(open("other").integerForKey("x"), 1);
  // Removing a domain that has no file counts as success.
  EXPECT_TRUE(FilePrefs::removeDomain(dir_, "suite"));
}

TEST_F(FilePrefsTest, RefusesDomainNamesThatLeaveTheFolder) {
  fs::create_directories(dir_);
  // Lies one folder above the settings folder, exactly where the name "../victim" would lead.
  put(root_ / "victim.conf", "a=1\n");
  const std::string bad[] = {
      "", "a/b", "../victim", ".hidden", "..", std::string("a\0b", 3), std::string(243, 'x')};
  for (const auto& name : bad) {
    EXPECT_FALSE(FilePrefs::open(dir_, name)) << name;
    EXPECT_FALSE(FilePrefs::removeDomain(dir_, name)) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "victim.conf"));
  EXPECT_FALSE(FilePrefs::open("", "d"));

  // 242 characters is the longest name accepted. A temporary name such as .d.conf.Ab12Cd adds 13
  // to the domain, which makes 255, the most Linux file systems usually allow in a file name; 243
  // would need 256.
  const std::string good[] = {std::string(FilePrefs::kAppDomain), "org.kavunaruro.selftest.42.2",
                              std::string(242, 'x')};
  for (const auto& name : good) {
    auto prefs = FilePrefs::open(dir_, name);
    ASSERT_TRUE(prefs) << name;
    prefs->setInteger("k", 3);
    EXPECT_EQ(FilePrefs::open(dir_, name)->integerForKey("k"), 3) << name;
  }
}

// How often `needle` occurs in `text`.

TEST_F(FilePrefsTest, AWriteThatWouldPassTheReadLimitIsRefusedOnce) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  fs::create_directories(dir_);
  CaughtStderr log;
  FilePrefs prefs = open();
  // Ten bytes short of the limit.
  put(prefs.file(), "a=1\n#" + std::string(kLimit - 16, '.') + "\n");
  // Checks the sum: five bytes up to the #, kLimit - 16 dots and a newline make kLimit - 10. The
  // later steps depend on exactly ten bytes being free.
  ASSERT_EQ(fs::file_size(prefs.file()), kLimit - 10);
  ASSERT_EQ(prefs.integerForKey("a"), 1);

  // A change that keeps the size is written.
  prefs.setInteger("a", 2);
  const std::string written = slurp(prefs.file());
  ASSERT_EQ(written.substr(0, 4), "a=2\n");

  // Fourteen bytes more would not be read at the next launch.
  prefs.setInteger("longer", 123456);
  // By itself this line takes ten bytes and would just reach the limit, but `longer` is still
  // waiting to be saved. The two together need twenty-four.
  prefs.setBool("more", true);
  EXPECT_EQ(prefs.integerForKey("longer"), 123456);
  EXPECT_TRUE(prefs.boolForKey("more"));
  EXPECT_EQ(slurp(prefs.file()), written);
  EXPECT_EQ(entries(), std::vector<std::string>{"d.conf"});
  const FilePrefs later = open();
  EXPECT_EQ(later.integerForKey("a"), 2);
  EXPECT_EQ(later.integerForKey("longer"), 0);
  const std::string logged = log.text();
  EXPECT_EQ(occurrences(logged, "would grow past 1 MiB"), 1u) << logged;
  // The refusal concerns the write alone; the file on disk is within the limit and stays readable.
  EXPECT_EQ(occurrences(logged, "cannot be read"), 0u) << logged;
}

TEST_F(FilePrefsTest, AReadDuringAnInPlaceRewriteIsNeverMergedWith) {
  const std::string whole = "# kept by hand\ntheme=dark\nnoequals\na=1\n";
  // Breaks off inside the theme line. A merge with this text would lose the rest of the file, a=1
  // included.
  const std::string half = "# kept by hand\nthe";
  const std::string rewritten = "# kept by hand\ntheme=light\nnoequals\na=1\nz=9\n";

  {
    SCOPED_TRACE("an editor that finishes while the store reads");
    dir_ = root_ / "finishes";
    fs::create_directories(dir_);
    FilePrefs prefs = open();
    put(prefs.file(), whole);
    ASSERT_EQ(prefs.integerForKey("a"), 1);
    // The editor has truncated the file and written a part; it writes the
    // rest while the store reads.
    put(prefs.file(), half);
    int looks = 0;
    // The hook is called while the store is reading the file. Only its first call writes, so the
    // looks after that find the finished text holding still.
    prefs.setBetweenLooks([&] {
      if (looks++ == 0) put(prefs.file(), rewritten);
    });
    prefs.setInteger("b", 2);
    EXPECT_EQ(slurp(prefs.file()), rewritten + "b=2\n");
    EXPECT_EQ(prefs.integerForKey("z"), 9);
  }
  {
    SCOPED_TRACE("an editor that does not finish while the store looks");
    dir_ = root_ / "busy";
    fs::create_directories(dir_);
    CaughtStderr log;
    FilePrefs prefs = open();
    put(prefs.file(), whole);
    ASSERT_EQ(prefs.integerForKey("a"), 1);
    put(prefs.file(), half);
    bool wholeNext = true;
    // Every call swaps the content, so one look does not match the next and the store gets no
    // reading it can rely on.
    prefs.setBetweenLooks([&] {
      put(prefs.file(), wholeNext ? rewritten : half);
      wholeNext = !wholeNext;
    });
    prefs.setInteger("b", 2);
    prefs.setInteger("a", 3);
    // The last whole read stands, with this process's writes.
    EXPECT_EQ(prefs.integerForKey("a"), 3);
    EXPECT_EQ(prefs.integerForKey("b"), 2);
    // Both `half` and the changing text are rejected: z stands only in `rewritten`, and the last
    // whole read came before that.
    EXPECT_EQ(prefs.integerForKey("z"), 0);
    // The hook starts from `half` and writes the whole text first, so the file is back at `half`
    // after an even number of calls. A change in how often the store looks can upset this check.
    EXPECT_EQ(slurp(prefs.file()), half);

    // The editor is done: the next write merges with its whole file.
    prefs.setBetweenLooks({});
    put(prefs.file(), rewritten);
    prefs.setInteger("c", 4);
    // The kept a=3 takes the place of a=1 on its own line, z=9 stays as the editor wrote it, and b
    // and c follow at the end.
    EXPECT_EQ(slurp(prefs.file()), "# kept by hand\ntheme=light\nnoequals\na=3\nz=9\nb=2\nc=4\n");
    const std::string logged = log.text();
    EXPECT_EQ(occurrences(logged, "kept changing it while it was read"), 1u) << logged;
  }
}

TEST_F(FilePrefsTest, ALinkedFileStaysALinkAndItsTargetIsWritten) {
  const fs::path repo = root_ / "repo";
  const fs::path deeper = root_ / "deeper";
  fs::create_directories(repo);
  fs::create_directories(deeper);
  const struct {
    const char* name;
    std::string domain;
    fs::path link;    // what the domain's file links to
    fs::path target;  // the file finally written, absent for a link to nothing
  } cases[] = {
      {"an absolute link to another folder", "abs", repo / "abs.conf", repo / "abs.conf"},
      {"a relative link", "rel", "../repo/rel.conf", repo / "rel.conf"},
      // deeper/chain.conf links on, relative to its own folder.
      {"a chain of links", "chain", deeper / "chain.conf", repo / "chain.conf"},
  };
  fs::create_directories(dir_);
  // The middle link of the chain: the settings file leads here, and this one leads to repo. It
  // points to nothing until the loop puts the target there.
  fs::create_symlink("../repo/chain.conf", deeper / "chain.conf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.target, "# mine\na=1\n");
    FilePrefs prefs = open(c.domain);
    fs::create_symlink(c.link, prefs.file());
    // A watch on the settings folder cannot see the target: every read looks.
    prefs.setWatched(true);
    ASSERT_EQ(prefs.integerForKey("a"), 1);

    prefs.setInteger("b", 2);
    EXPECT_TRUE(fs::is_symlink(prefs.file()));
    // The link's own text must stay as given, so a relative link may not come back as an absolute
    // one.
    EXPECT_EQ(fs::read_symlink(prefs.file()), c.link);
    EXPECT_EQ(slurp(c.target), "# mine\na=1\nb=2\n");
    if (c.domain == "chain") {
      // Replacing this link with a plain file would also show b=2 to the store, but would cut it
      // off from repo.
      EXPECT_TRUE(fs::is_symlink(deeper / "chain.conf"));
    }
    EXPECT_EQ(open(c.domain).integerForKey("b"), 2);

    put(c.target, "# mine\na=5\nb=2\n");
    EXPECT_EQ(prefs.integerForKey("a"), 5);
  }
  // The temporary file may be made beside the link, beside the middle link or beside the target,
  // so none of the three folders may keep one.
  for (const fs::path& folder : {dir_, repo, deeper})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(FilePrefsTest, ALinkToNothingIsLeftAsItIsAndToldOnce) {
  fs::create_directories(dir_);
  CaughtStderr log;
  FilePrefs prefs = open();
  const fs::path nowhere = root_ / "gone" / "d.conf";
  // The folder it leads into does not exist either, so nothing can be written through the link.
  fs::create_symlink(nowhere, prefs.file());
  EXPECT_EQ(prefs.integerForKey("a"), 0);
  prefs.setInteger("a", 1);
  prefs.setInteger("b", 2);
  EXPECT_EQ(prefs.integerForKey("a"), 1);
  EXPECT_EQ(prefs.integerForKey("b"), 2);
  EXPECT_TRUE(fs::is_symlink(prefs.file()));
  EXPECT_EQ(fs::read_symlink(prefs.file()), nowhere);
  // The store must not create the missing folder to make the link work.
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_EQ(entries(), std::vector<std::string>{"d.conf"});
  const std::string logged = log.text();
  EXPECT_EQ(occurrences(logged, "is a link that leads to no file"), 1u) << logged;

  // Once the target is there, the values kept go into it.
  fs::create_directories(root_ / "gone");
  put(nowhere, "# back\n");
  prefs.setBool("c", true);
  EXPECT_TRUE(fs::is_symlink(prefs.file()));
  // The two kept values go in first, in the order they were set, and the comment already in the
  // target stays on top.
  EXPECT_EQ(slurp(nowhere), "# back\na=1\nb=2\nc=true\n");
}

using test::EnvVar;

TEST(FilePrefsDir, FollowsXdgConfigHomeThenHome) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because the record belongs to the C library and a later getpwuid call may
  // overwrite it.
  const std::string account = pw->pw_dir;
  // A null pointer stands for a variable that is not set. An empty or relative XDG_CONFIG_HOME
  // counts as not set, and without HOME the account's own home folder is used.
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/x/cfg", "/h", "/x/cfg/kavunaruro"},
      {nullptr, "/h", "/h/.config/kavunaruro"},
      {"", "/h", "/h/.config/kavunaruro"},
      {"relative/cfg", "/h", "/h/.config/kavunaruro"},
      {nullptr, nullptr, account + "/.config/kavunaruro"},
  };
  for (const auto& c : cases) {
    const EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    const EnvVar home("HOME", c.home);
    EXPECT_EQ(FilePrefs::defaultDir(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace kr
