#pragma once

#include <filesystem>

namespace kr {

// Installs the status glyphs as symbolic icons,
// <themeRoot>/hicolor/scalable/status/kavunaruro-<look>-symbolic.svg, writing
// only the files that are missing or differ. Returns false when one could
// not be written.
bool installStatusIcons(const std::filesystem::path& themeRoot);

// $XDG_DATA_HOME/icons: the icon theme root the tray host is pointed at.
std::filesystem::path userIconThemeRoot();

}  // namespace kr
