#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kr::test {

// Standard error of this process, caught into a pipe while it lives (a pipe,
// so that a test's limit on file sizes does not cut it short; what a test
// logs fits in the pipe's buffer).
class CaughtStderr {
 public:
  CaughtStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = ends[0];
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  CaughtStderr(const CaughtStderr&) = delete;
  CaughtStderr& operator=(const CaughtStderr&) = delete;
  ~CaughtStderr() {
    restore();
    if (read_ >= 0) ::close(read_);
  }
  std::string text() {
    restore();
    std::string out;
    char buffer[4096];
    for (ssize_t n; read_ >= 0 && (n = ::read(read_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int read_ = -1;
};

}  // namespace kr::test
