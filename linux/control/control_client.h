#pragma once

#include "app/control_command.h"

namespace kr {

// Sends one command to the running copy over the session bus and reports the
// outcome on standard output or standard error. The exit status: 0 done; 1
// when no copy runs, it does not answer within a few seconds, or it could not
// do what was asked; 2 when it refused the value.
int runControlCommand(const ControlCommand& command);

}  // namespace kr
