#include "app/modes.h"

#include <algorithm>
#include <string_view>

namespace kr {

namespace {

constexpr std::string_view kSelftest = "--selftest";
constexpr std::string_view kIcons = "--icons";
constexpr std::string_view kMenuIcons = "--menu-icons";

}  // namespace

ModeChoice chooseMode(const std::vector<std::string>& args) {
  using Mode = ModeChoice::Mode;
  // The program path is not an argument.
  const auto first = args.empty() ? args.end() : args.begin() + 1;
  const auto find = [&](std::string_view flag) { return std::find(first, args.end(), flag); };

  if (find(kSelftest) != args.end()) return {Mode::selftest, {}};

  for (const auto& [flag, mode] : {std::pair{kIcons, Mode::icons}, std::pair{kMenuIcons, Mode::menuIcons}}) {
    const auto at = find(flag);
    if (at == args.end()) continue;
    const auto directory = at + 1;
    // An empty directory would put the files at the root of the file system
    // ("" + "/" + name), which is never what was meant.
    if (directory == args.end() || directory->empty()) return {Mode::usage, std::string(flag)};
    return {mode, *directory};
  }
  return {Mode::application, {}};
}

std::string usageLine(const std::string& flag) {
  return "kavunaruro: " + flag + " needs a directory: kavunaruro " + flag + " <directory>";
}

}  // namespace kr
