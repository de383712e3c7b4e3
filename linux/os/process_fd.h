#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "base/fd.h"

namespace kr {

// A pidfd: a handle on one process, which a later process given the same id
// can never be taken for. Empty on failure, with errno set (ESRCH: no such
// process).
Fd openProcess(pid_t pid);

// Whether the process behind a pidfd has ended (a zombie counts as ended).
bool hasEnded(const Fd& process);

// What a descriptor given by another process is: a pidfd of a live process
// (another user's counts), of one that has ended, or no pidfd at all.
enum class ProcessCheck { alive, ended, notAProcess };
ProcessCheck checkProcess(int fd);

// The process's name as the kernel keeps it (/proc/PID/comm, at most 15
// bytes), without the line end; nothing when it cannot be read.
std::optional<std::string> processName(pid_t pid);

}  // namespace kr
