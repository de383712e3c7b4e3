#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"

namespace kr {

// What the control flags of the command line ask the running copy to do.
struct ControlCommand {
  enum class Action {
    start,         // a length: minutes
    startForever,  // "forever": a session without end
    startDefault,  // no value: the default length
    startAt,       // a clock time: hour, minute (the client finds its next occurrence)
    stop,
    toggle,
    extend,  // minutes
    status,
    whileProcess,  // pid: keep awake while that process lives
    others,        // what other programs hold; asks the services, not the running copy
  };
  Action action = Action::status;
  std::int64_t minutes = 0;
  std::int32_t pid = 0;  // whileProcess only
  int hour = 0;
  int minute = 0;
  bool json = false;  // status and others only

  bool operator==(const ControlCommand&) const = default;
};

// A length: "90m", "2h", "1h30m" or a bare number of minutes ("45"); units in
// either case; no spaces, signs or fractions. From 1 minute to
// kMaxControlMinutes.
std::optional<std::int64_t> parseLength(std::string_view text);

// The value of --start: a length, a clock time "H:MM" or "HH:MM" (0:00 to
// 23:59), or "forever" (in either case).
std::optional<ControlCommand> parseStartValue(std::string_view text);

// The value of --while: a process id, digits only, from 1 to the largest
// value a process id can hold.
std::optional<std::int32_t> parseProcessId(std::string_view text);

// The outcome of reading the control flags.
struct ControlChoice {
  enum class Kind {
    none,     // no control flag: other modes or the application
    command,  // `command` is to be sent
    usage,    // a bad value or combination: `flag` is the flag to explain
  };
  Kind kind = Kind::none;
  ControlCommand command;
  std::string flag;

  bool operator==(const ControlChoice&) const = default;
};

// Reads --start [VALUE], --stop, --toggle, --extend LENGTH, --while PID,
// --status [--json] and --others [--json] from the arguments as readArguments left them. Exactly
// one of them may be given; every other argument must belong to it.
ControlChoice chooseControl(const std::vector<Argument>& args);

// The control flags as whole arguments, for recognising a flag's value.
bool isControlFlag(std::string_view arg);

}  // namespace kr
