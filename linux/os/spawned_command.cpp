#include "linux/os/spawned_command.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fd.h"

namespace kr {

Spawned spawnCommand(const std::vector<std::string>& argv, const sigset_t& mask,
                     bool ignoreChildEnds) {
  if (argv.empty()) return {-1, ENOENT};
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it (O_CLOEXEC), so the parent reads end-of-file.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) return {-1, errno};
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return {-1, errno};
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (ignoreChildEnds) ::signal(SIGCHLD, SIG_IGN);
    ::execvp(args[0], args.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(writeEnd.get(), &error, sizeof error);
    ::_exit(127);
  }
  writeEnd.reset();
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(readEnd.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {pid, 0};
  // The child ends at once after its report.
  int ignored = 0;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return {-1, n == sizeof error ? error : EIO};
}

int statusOfFailedStart(int error) { return error == ENOENT ? 127 : 126; }

}  // namespace kr
