#pragma once

#include <string>
#include <vector>

namespace kr {

// Runs `command` (program and arguments) in the foreground and keeps the
// machine awake while it runs: through the running tray copy's Hold when
// there is one, else by holding the desktop's inhibitions itself, taking
// them over at once should the copy quit meanwhile. Never starts the tray
// application. SIGINT, SIGTERM and SIGHUP sent to this process reach the
// command. Returns the command's status as a shell gives it: its exit code,
// 128+N when signal N ended it, 127 when it was not found, 126 when it could
// not be run.
int runCommand(const std::vector<std::string>& command);

}  // namespace kr
