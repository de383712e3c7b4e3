#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kr {

// The outcome of starting a command.
struct Spawned {
  pid_t pid = -1;  // the command's process, or -1 when it could not be started
  int error = 0;   // then: why (ENOENT: not found), as errno
};

// Starts argv[0], looked up on PATH as a shell does (a file without a known
// executable format runs under /bin/sh), with `argv` as its arguments. It
// gets what a shell gives a foreground command: this process's standard
// streams, environment, session and process group (so it stays in the
// terminal's foreground group and gets the terminal's signals itself), and
// `mask` as its signal mask; SIGCHLD ignored when `ignoreChildEnds`. Returns
// once the command's program has replaced the new process, or has failed to;
// a failed start leaves no process behind.
Spawned spawnCommand(const std::vector<std::string>& argv, const sigset_t& mask,
                     bool ignoreChildEnds);

// The status a shell gives a command that could not be started: 127 when it
// was not found, 126 when it could not be run.
int statusOfFailedStart(int error);

}  // namespace kr
