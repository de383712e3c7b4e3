/*
 * Checks the exact lines the logger writes to standard error, with the level prefix and with the
 * cause of a failed call. Each test redirects standard error into a temporary file, sets
 * JOURNAL_STREAM, logs, and reads the file back. The redirection covers the whole process while it
 * lasts.
 */
#include "base/log.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/env_var.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

// Standard error pointed at a file for one scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A duplicate keeps the real standard error open, so the destructor can put it back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the saved descriptor a second time.
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const {
    std::ifstream in(file_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // "DEVICE:INODE" of the file, as systemd writes it into JOURNAL_STREAM.
  std::string streamId() const {
    struct stat st {};
    ::stat(file_.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST(Log, LevelPrefixOnlyWhenStderrIsTheJournalsStream) {
  test::TempDir dir("kr-log");
  CapturedStderr err(dir.path() / "stderr");
  // Named strings, because the cases below keep pointers into them.
  const std::string own = err.streamId();
  // Well formed but of another file, as when a parent's variable is inherited after standard error
  // was redirected.
  const std::string inherited = "1:1";
  struct Case {
    const char* stream;  // JOURNAL_STREAM, null when unset
    const char* expected;
  } cases[] = {
      {own.c_str(), "<4>kavunaruro: warning: w\n"},
      {inherited.c_str(), "kavunaruro: warning: w\n"},
      {"garbage", "kavunaruro: warning: w\n"},
      {nullptr, "kavunaruro: warning: w\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    test::EnvVar stream("JOURNAL_STREAM", c.stream);
    log::warning("w");
    // The file collects the lines of all cases, so the expectation grows with it.
    expected += c.expected;
  }
  EXPECT_EQ(err.text(), expected);
}

TEST(Log, FailedCallNamesItsCause) {
  test::TempDir dir("kr-log");
  CapturedStderr err(dir.path() / "stderr");
  test::EnvVar stream("JOURNAL_STREAM", nullptr);
  // Takes a negative errno, as sd-bus calls return it, and appends the system's text for it.
  log::warning(-ENOENT, "cannot export the menu");
  log::warning(-EACCES, "cannot take the name");
  EXPECT_EQ(err.text(),
            "kavunaruro: warning: cannot export the menu: No such file or directory\n"
            "kavunaruro: warning: cannot take the name: Permission denied\n");
}

}  // namespace
}  // namespace kr
