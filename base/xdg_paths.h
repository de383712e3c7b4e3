#pragma once

#include <filesystem>

namespace kr::Xdg {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
// Empty when neither it nor a home folder is known.
std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
// Empty when neither it nor a home folder is known.
std::filesystem::path dataHome();

}  // namespace kr::Xdg
