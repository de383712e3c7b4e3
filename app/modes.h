#pragma once

#include <string>
#include <vector>

#include "app/control_command.h"

namespace kr {

// Which job the command line asks for, before the tray application starts.
struct ModeChoice {
  enum class Mode {
    application,  // no mode flag: the tray application runs
    selftest,     // "--selftest"
    icons,        // "--icons <directory>"
    menuIcons,    // "--menu-icons <directory>"
    help,         // "--help"
    version,      // "--version"
    control,      // a control flag: `command` goes to the running copy
    run,          // "-- COMMAND [ARG…]": run `run` and keep awake meanwhile
    schedule,     // "--schedule TEXT|off": `argument` is stored as the schedule
    usage,        // a flag without its value, or with a bad one
    unknown,      // an argument that is neither a flag nor the value of one
  };
  Mode mode = Mode::application;
  // icons, menuIcons: the argument right after the flag, unchanged.
  // usage: the flag that lacks its directory or has a bad value.
  // unknown: the argument as given. schedule: the text after the flag.
  std::string argument;
  ControlCommand command = {};        // control only
  std::vector<std::string> run = {};  // run only: the command and its arguments

  bool operator==(const ModeChoice&) const = default;
};

// args: the command line, program path first. First of all, every argument
// must be a flag or a flag's value (see readArguments); then a flag matches a
// whole argument anywhere after the program path; "--selftest" wins over the
// export flags and "--icons" over "--menu-icons"; the directory follows the
// first occurrence of its flag ("--icons=DIR" gives it too). A flag that is
// the last argument, or is followed by an empty argument, has no directory.
// After them come "--help" (or "-h"), then "--version", then the control
// flags (see chooseControl), and "--schedule TEXT", which goes with no other
// argument. Without any argument the tray application runs.
//
// "--" ends the options: what follows is a command to run, and no argument
// after it is read as a flag. Without a command after it, or after a control
// flag, it is a usage error for "--".
ModeChoice chooseMode(const std::vector<std::string>& args);

// The one line that tells how a flag is used.
std::string usageLine(const std::string& flag);

// The one line that refuses an argument that is no flag.
std::string unknownArgumentLine(const std::string& argument);

// The usage of every mode and flag, for --help.
std::string helpText();

}  // namespace kr
