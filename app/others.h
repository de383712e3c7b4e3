#pragma once

// What other programs do to keep the machine awake: their holds as the
// desktop's services and logind list them, merged into one row per program
// for the menu, and written out for the command line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/label_text.h"

namespace kr {

// The name under which every copy of this program holds, at each service.
inline constexpr std::string_view kOwnHolderName = "KavunaRuro";

// What a hold keeps awake: the system, or the display as well.
enum class HoldKind { system, display };

// One hold of another program, as one service lists it.
struct OtherHold {
  HoldKind kind = HoldKind::system;
  std::string program;  // the name shown: a desktop entry's name where it is one
  std::string reason;   // empty when the service gives none
  std::string service;  // "logind", "gnome-session", "powerdevil", "xfce4-power-manager"

  bool operator==(const OtherHold&) const = default;
};

// One program of the menu's list, with everything it holds.
struct OtherProgram {
  std::string program;
  std::string reason;    // of a hold of the winning kind where one gives it
  bool display = false;  // some hold keeps the display awake

  bool operator==(const OtherProgram&) const = default;
};

// "system" or "display".
std::string_view holdKindName(HoldKind kind);

// The holds in a steady order (program, service, kind, reason), whatever
// order the answers came in, each one once.
std::vector<OtherHold> sortedHolds(std::vector<OtherHold> holds);

// One entry per program, by name: a display hold wins over a system one,
// and its reason is shown (the first that is not empty); without one, a
// reason of the program's other holds.
std::vector<OtherProgram> byProgram(const std::vector<OtherHold>& holds);

// The menu's texts.
inline constexpr std::size_t kMaxOtherRows = 10;
inline constexpr std::size_t kMaxOtherRowChars = kMaxLabelChars;
// The row that opens the list: "ほかに起こしているもの（N）".
std::string othersTitle(std::size_t programs);
// The disabled rows of the list: "name：reason（画面も）" each, cut at
// kMaxOtherRowChars characters, at most kMaxOtherRows, then "ほかN件".
std::vector<std::string> othersRows(const std::vector<OtherProgram>& programs);

// The command line's answers: one tab-separated line per hold (kind,
// program, reason, service), and a JSON array of objects with those keys.
// Control characters inside a field (tabs, line breaks) become spaces.
std::string othersLines(const std::vector<OtherHold>& holds);
std::string othersJson(const std::vector<OtherHold>& holds);

}  // namespace kr
