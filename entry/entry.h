#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kr {

// The command-line modes; the exit status when one applies.
std::optional<int> commandLineMode(const std::vector<std::string>& args);

// The single-instance rule and the tray application; the exit status.
int runApplication(const std::vector<std::string>& args);

}  // namespace kr
