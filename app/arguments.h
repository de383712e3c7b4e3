#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// How a flag of the command line takes a value.
enum class Takes {
  nothing,
  value,          // always the next argument, whatever it is
  optionalValue,  // the next argument unless that is a flag itself
};

struct Flag {
  std::string_view name;  // as written in full: "--help" also for "-h"
  Takes takes = Takes::nothing;
};

// One argument of the command line, with "--flag=value" split into the flag
// and its value and "-h" written as "--help".
struct Argument {
  std::string text;
  bool glued = false;  // the value of a "--flag=value": never a flag itself

  bool operator==(const Argument&) const = default;
};

// The flag that an argument is; nullopt for a value or an unknown word.
std::optional<Flag> flagOf(const Argument& argument);

struct Arguments {
  enum class Fault {
    none,
    unknown,        // `culprit` is neither a flag nor the value of one
    valueNotTaken,  // the flag `culprit` was given a value it does not take
  };
  std::vector<Argument> list;
  Fault fault = Fault::none;
  std::string culprit;
};

// Reads the command line (program path first) against the table of flags.
// Every argument must be a flag or the value of the flag right before it; the
// first one that is not decides the fault. A word right after a flag that
// takes no value ("--stop now") is that flag's fault, like "--stop=now".
Arguments readArguments(const std::vector<std::string>& args);

}  // namespace kr
