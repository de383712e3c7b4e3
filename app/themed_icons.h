#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kr {

// An icon of ours that tray hosts load by name: its path below an icon theme
// root (hicolor/scalable/<context>/<name>.svg) and its contents.
struct ThemedIcon {
  std::filesystem::path file;
  std::string svg;
};
// The status glyphs in every look and the menu glyphs that themes lack.
std::vector<ThemedIcon> themedIcons();

// Installs themedIcons() below themeRoot, writing only the files that are
// missing or differ. Returns false when one could not be written.
bool installStatusIcons(const std::filesystem::path& themeRoot);

// The icon theme root the tray host is pointed at: the system-wide one
// beside an installed program (<prefix>/share/icons for <prefix>/bin) when it
// holds our icons as this build draws them, so that nothing is written at
// start; otherwise $XDG_DATA_HOME/icons, where they are installed per user.
std::filesystem::path userIconThemeRoot();

// <prefix>/share/icons for the program at <prefix>/bin/<name> when every one
// of themedIcons() is there with the same contents; else empty.
std::filesystem::path installedIconThemeRoot(const std::filesystem::path& program);

}  // namespace kr
