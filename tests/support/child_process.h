#pragma once

// ChildProcess: a process started by a test and always ended with it.
//
//   kr::test::ChildProcess child({"/usr/bin/python3", "-c", "print(1)"},
//                                {"LANG=C", "DISPLAY"},   // set LANG, remove DISPLAY
//                                "/tmp/out.txt");         // stdout into a file ("" = inherit)
//   child.pid();                      // > 0 once started, -1 when fork/exec failed
//   child.kill(SIGKILL);              // sends a signal; false when it is already reaped
//   child.wait(std::chrono::seconds(10));  // exit code, 128+signal when killed by one,
//                                          // nullopt while it still runs after the timeout
//                                          // (or when exec failed: then 127)
//   child.stop();                     // SIGTERM, up to 5 s grace, then SIGKILL; reaped
//
// The destructor calls stop(). The child gets PR_SET_PDEATHSIG(SIGKILL), so it
// does not outlive a test binary that crashes. argv[0] without a slash is
// looked up on PATH (mind that another python3 may come first: name
// /usr/bin/python3). env entries "NAME=value" set a variable on top of the
// current environment, a bare "NAME" removes it.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kr::test {

class ChildProcess {
 public:
  ChildProcess() = default;

  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env = {},
                        const std::string& stdoutPath = {}) {
    if (argv.empty()) return;
    std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(environment);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      if (!stdoutPath.empty()) {
        const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
      }
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    pid_ = pid;
  }

  ChildProcess(ChildProcess&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), status_(std::exchange(o.status_, std::nullopt)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = std::exchange(o.pid_, -1);
      status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }

  // True while the child has not been reaped (it may be a zombie already).
  bool running() const { return pid_ > 0 && !status_; }

  bool kill(int sig) const { return running() && ::kill(pid_, sig) == 0; }

  // Waits for the child to end. Returns its exit code (128 + signal number
  // when a signal ended it), or nullopt when it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (status_) return status_;
    if (reap(WNOHANG)) return status_;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        break;
      }
      ::close(pidfd);
      reap(WNOHANG);
      return status_;
    }
    // Without pidfd: look again every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(WNOHANG) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    return status_;
  }

  // Ends the child: SIGTERM, then SIGKILL after `grace`. Returns its exit code
  // as wait() does, or nullopt when there was no child.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    if (pid_ <= 0) return std::nullopt;
    if (status_) return status_;
    ::kill(pid_, SIGTERM);
    if (wait(grace)) return status_;
    ::kill(pid_, SIGKILL);
    reap(0);
    return status_;
  }

 private:
  static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    for (const std::string& change : changes) {
      const std::string key = change.substr(0, change.find('='));
      std::erase_if(out, [&](const std::string& entry) {
        return entry.compare(0, key.size() + 1, key + "=") == 0;
      });
      if (change.find('=') != std::string::npos) out.push_back(change);
    }
    return out;
  }

  static std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  }

  bool reap(int flags) {
    if (status_) return true;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &raw, flags);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : raw;
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kr::test
