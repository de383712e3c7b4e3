#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// What a desktop entry file says about the application it starts, read from
// its [Desktop Entry] group alone.
struct DesktopEntry {
  // The names as labels (base/label_text.h): what a label may not hold
  // left out, and at most 40 characters, a longer one ending in "…".
  std::string name;    // Name
  std::string nameJa;  // Name[ja_JP], else Name[ja]; empty without either
  std::string exec;    // Exec, string escapes undone
  std::string tryExec;
  bool application = false;  // Type=Application
  bool noDisplay = false;
  bool hidden = false;

  // The name shown to the user: the Japanese one where there is one.
  const std::string& shownName() const { return nameJa.empty() ? name : nameJa; }
  // Whether it counts as an application of the menu: one of Type
  // Application, named, and neither NoDisplay nor Hidden.
  bool visible() const { return application && !name.empty() && !noDisplay && !hidden; }
};

// Reads an entry's text; nothing when it has no [Desktop Entry] group. Keys
// whose values are not UTF-8 or hold control characters are ignored.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// The words of an Exec value as the desktop entry format quotes them
// (blank-separated; "…" with \" \` \$ \\ inside). Nothing when a quote is
// left open.
std::optional<std::vector<std::string>> execWords(std::string_view exec);

// The names by which a process of the entry is recognised: the base name of
// the program Exec runs (past "env" and VAR=value words; for a script run
// through an interpreter, the script's) and the base name of TryExec.
std::vector<std::string> entryPrograms(const DesktopEntry& entry);

}  // namespace kr
