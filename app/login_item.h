#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kr::LoginItem {

// The XDG autostart entry that starts the application at login.
inline constexpr std::string_view kFileName = "org.kavunaruro.KavunaRuro.desktop";

// $XDG_CONFIG_HOME/autostart/org.kavunaruro.KavunaRuro.desktop
std::filesystem::path file();

// Enabled: the entry exists and does not say Hidden=true.
bool enabled(const std::filesystem::path& entry);

// Writes the entry atomically, starting `executable`. False when it cannot be written.
bool enable(const std::filesystem::path& entry, const std::filesystem::path& executable);

// Removes the entry. False when it exists and cannot be removed.
bool disable(const std::filesystem::path& entry);

// The entry's text for an executable.
std::string desktopEntry(const std::filesystem::path& executable);

// An Exec= value that runs exactly `program`, with no field codes: quoted
// and escaped as the desktop entry format asks.
std::string execValue(std::string_view program);

// The absolute path of the running executable, or empty when unknown.
std::filesystem::path currentExecutable();

}  // namespace kr::LoginItem
