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

// The program that the entry should start, given how this one was started:
// `startedAs` (argv[0]) made absolute against `startFolder` when it is a path
// that names a file, so a link the user started through stays in the entry;
// else `running` (what /proc/self/exe reads), without the " (deleted)" the
// kernel adds once the file was replaced in place, as an upgrade does, when
// a file is there again. Empty when neither names a file.
std::filesystem::path chooseExecutable(std::string_view startedAs,
                                       const std::filesystem::path& startFolder,
                                       std::string_view running);

// chooseExecutable for this process: its argv[0], its folder and
// /proc/self/exe. Empty when unknown.
std::filesystem::path currentExecutable();

}  // namespace kr::LoginItem
