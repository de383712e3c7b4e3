#include "app/arguments.h"

#include <array>

namespace kr {

namespace {

constexpr std::array kFlags = {
    Flag{"--selftest", Takes::nothing}, Flag{"--icons", Takes::value},
    Flag{"--menu-icons", Takes::value}, Flag{"--help", Takes::nothing},
    Flag{"--version", Takes::nothing},  Flag{"--start", Takes::optionalValue},
    Flag{"--stop", Takes::nothing},     Flag{"--toggle", Takes::nothing},
    Flag{"--extend", Takes::value},     Flag{"--status", Takes::nothing},
    Flag{"--json", Takes::nothing},     Flag{"--while", Takes::value},
    Flag{"--others", Takes::nothing},   Flag{"--schedule", Takes::value},
};

std::optional<Flag> named(std::string_view name) {
  for (const Flag& flag : kFlags)
    if (flag.name == name) return flag;
  return std::nullopt;
}

}  // namespace

std::optional<Flag> flagOf(const Argument& argument) {
  if (argument.glued) return std::nullopt;
  return named(argument.text);
}

Arguments readArguments(const std::vector<std::string>& args) {
  Arguments read;
  const auto fail = [&](Arguments::Fault fault, std::string_view culprit) {
    read.fault = fault;
    read.culprit = culprit;
    return read;
  };
  // The flag of the argument before, while it may still take a value.
  std::optional<Flag> before;
  // The program path is not an argument.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (before && before->takes == Takes::value) {
      // The value as it is, whatever it is. When it is a flag as well
      // ("--icons --menu-icons DIR"), the mode decides which of the two counts.
      read.list.push_back({std::string(arg)});
      before = flagOf(read.list.back());
      continue;
    }
    Argument argument{std::string(arg == "-h" ? "--help" : arg)};
    std::optional<Argument> glued;
    const std::size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string_view::npos) {
      if (const auto flag = named(arg.substr(0, equals))) {
        if (flag->takes == Takes::nothing) return fail(Arguments::Fault::valueNotTaken, flag->name);
        argument.text = flag->name;
        glued = Argument{std::string(arg.substr(equals + 1)), true};
      }
    }
    const std::optional<Flag> flag = flagOf(argument);
    if (!flag) {
      if (before && before->takes == Takes::optionalValue) {
        read.list.push_back(std::move(argument));
        before.reset();
        continue;
      }
      // A word after a flag that takes none is read as a value given to it.
      if (before && !arg.starts_with('-'))
        return fail(Arguments::Fault::valueNotTaken, before->name);
      return fail(Arguments::Fault::unknown, arg);
    }
    read.list.push_back(std::move(argument));
    before = flag;
    if (glued) {
      read.list.push_back(std::move(*glued));
      before.reset();
    }
  }
  return read;
}

}  // namespace kr
