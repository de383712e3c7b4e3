#include "app/others.h"

#include <algorithm>
#include <tuple>

#include "app/control.h"
#include "app/hold_reason.h"
#include "base/translation.h"

namespace kr {
namespace {

// Every text the list shows, in one place.
struct OthersTexts {
  static std::string title(std::size_t programs) {
    // TRANSLATORS: the menu row that opens the list of other programs keeping
    // the machine awake; %1$s is how many programs.
    return trf(trn("ほかに起こしているもの（%1$s）", "ほかに起こしているもの（%1$s）", programs),
               {std::to_string(programs)});
  }
  // TRANSLATORS: between a program's name and its reason, "vlc：playing".
  static std::string reasonAfter() { return tr("："); }
  // TRANSLATORS: after a program that keeps the display awake as well.
  static std::string displayToo() { return tr("（画面も）"); }
  static std::string more(std::size_t programs) {
    // TRANSLATORS: the last row when more programs hold than the list shows.
    return trf(trn("ほか%1$s件", "ほか%1$s件", programs), {std::to_string(programs)});
  }
  static constexpr std::string_view kCut = "…";
};

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

// The first `count` characters of `text`, each made printable; as holdReason
// keeps at most kMaxHoldReasonChars, longer texts go in pieces.
std::string printableStart(std::string_view text, std::size_t count) {
  std::string out;
  while (count > 0 && !text.empty()) {
    const std::size_t take = std::min(count, kMaxHoldReasonChars);
    // The bytes of `take` characters of the original.
    std::size_t bytes = 0;
    for (std::size_t seen = 0; bytes < text.size(); ++bytes) {
      if (!continuationByte(text[bytes]) && seen++ == take) break;
    }
    out += holdReason(text.substr(0, bytes), "");
    text.remove_prefix(bytes);
    count -= take;
  }
  return out;
}

std::string fieldOfLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

std::string_view holdKindName(HoldKind kind) {
  return kind == HoldKind::display ? "display" : "system";
}

std::vector<OtherHold> sortedHolds(std::vector<OtherHold> holds) {
  const auto key = [](const OtherHold& h) {
    return std::tie(h.program, h.service, h.kind, h.reason);
  };
  std::sort(holds.begin(), holds.end(),
            [&](const OtherHold& a, const OtherHold& b) { return key(a) < key(b); });
  holds.erase(std::unique(holds.begin(), holds.end()), holds.end());
  return holds;
}

std::vector<OtherProgram> byProgram(const std::vector<OtherHold>& holds) {
  const std::vector<OtherHold> sorted = sortedHolds(holds);
  std::vector<OtherProgram> programs;
  for (const OtherHold& hold : sorted) {
    auto it = std::find_if(programs.begin(), programs.end(),
                           [&](const OtherProgram& p) { return p.program == hold.program; });
    if (it == programs.end()) it = programs.insert(programs.end(), {hold.program, {}, false});
    it->display = it->display || hold.kind == HoldKind::display;
  }
  // The reason of a hold of the winning kind; else any the program gives.
  for (OtherProgram& p : programs) {
    for (const bool winning : {true, false}) {
      for (const OtherHold& hold : sorted) {
        const bool ofWinning = (hold.kind == HoldKind::display) == p.display;
        if (p.reason.empty() && hold.program == p.program && ofWinning == winning)
          p.reason = hold.reason;
      }
    }
  }
  return programs;
}

std::string othersTitle(std::size_t programs) { return OthersTexts::title(programs); }

std::vector<std::string> othersRows(const std::vector<OtherProgram>& programs) {
  std::vector<std::string> rows;
  const std::size_t shown = std::min(programs.size(), kMaxOtherRows);
  rows.reserve(shown + 1);
  for (std::size_t i = 0; i < shown; ++i) {
    const OtherProgram& p = programs[i];
    std::string text = p.program;
    if (!p.reason.empty()) text += OthersTexts::reasonAfter() + p.reason;
    if (p.display) text += OthersTexts::displayToo();
    rows.push_back(cutText(text, kMaxOtherRowChars));
  }
  if (programs.size() > shown) rows.push_back(OthersTexts::more(programs.size() - shown));
  return rows;
}

std::string cutText(std::string_view text, std::size_t max) {
  if (characters(text) <= max) return printableStart(text, max);
  if (max == 0) return {};
  return printableStart(text, max - 1) + std::string(OthersTexts::kCut);
}

std::string othersLines(const std::vector<OtherHold>& holds) {
  std::string out;
  for (const OtherHold& h : holds)
    out += std::string(holdKindName(h.kind)) + '\t' + fieldOfLine(h.program) + '\t' +
           fieldOfLine(h.reason) + '\t' + fieldOfLine(h.service) + '\n';
  return out;
}

std::string othersJson(const std::vector<OtherHold>& holds) {
  std::string out = "[";
  for (const OtherHold& h : holds) {
    if (out.size() > 1) out += ',';
    out += "{\"kind\":" + jsonString(holdKindName(h.kind)) +
           ",\"program\":" + jsonString(h.program) + ",\"reason\":" + jsonString(h.reason) +
           ",\"service\":" + jsonString(h.service) + "}";
  }
  return out + "]";
}

}  // namespace kr
