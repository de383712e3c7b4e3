#include "linux/os/process_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kr {

Fd openProcess(pid_t pid) {
  // Not every C library wraps it; the system call is the same.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return Fd(fd < 0 ? -1 : static_cast<int>(fd));
}

bool hasEnded(const Fd& process) {
  // A pidfd turns readable once its process has ended.
  pollfd p{process.get(), POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

ProcessCheck checkProcess(int fd) {
  // Signal 0 through the descriptor: delivered to nobody, but it tells a
  // pidfd from any other descriptor, and a live process from one that ended.
  if (::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0) return ProcessCheck::alive;
  switch (errno) {
    case EPERM: return ProcessCheck::alive;  // another user's process, alive
    case ESRCH: return ProcessCheck::ended;
    default: return ProcessCheck::notAProcess;
  }
}

std::optional<std::string> processName(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[64];
  ssize_t n = 0;
  do {
    n = ::read(file.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace kr
