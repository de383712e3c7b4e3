#include "app/others.h"

#include <algorithm>
#include <tuple>

#include "app/control.h"
#include "base/label_text.h"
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
    rows.push_back(fittedLabel(text, "?", OthersTexts::kCut));
  }
  if (programs.size() > shown) rows.push_back(OthersTexts::more(programs.size() - shown));
  return rows;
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
