#include "base/label_text.h"

#include <algorithm>
#include <vector>

namespace kr {
namespace {

// Characters that no one-line label may carry: controls (C0, DEL, C1), line
// and paragraph separators, the byte-order mark (a zero-width no-break space
// in the middle of a text), and the marks and embeddings that reorder the
// text around them, which could make the rest of the state text read
// backwards.
bool refused(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

struct Range {
  char32_t first, last;
};

// The combining marks of the common scripts' blocks: one of these first
// would sit on the character before the label.
constexpr Range kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903},
    {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

bool combining(char32_t c) {
  return std::any_of(std::begin(kCombining), std::end(kCombining),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// Characters that show nothing by themselves: spaces of every width and the
// zero-width ones.
bool blank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200D) ||
         c == 0x202F || c == 0x205F || (c >= 0x2060 && c <= 0x2064) || c == 0x3000 || c == 0x115F ||
         c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

}  // namespace

std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

bool validLabel(std::string_view text) {
  std::size_t count = 0;
  bool shows = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> c = nextCharacter(text, at);
    if (!c || refused(*c) || (count == 0 && combining(*c))) return false;
    if (++count > kMaxLabelChars) return false;
    shows |= !blank(*c);
  }
  return shows;
}

std::string fittedLabel(std::string_view text, std::string_view replacement,
                        std::string_view ellipsis) {
  // One more than fits tells whether the text goes on past the bound.
  std::vector<std::string_view> kept;
  for (std::size_t at = 0; at < text.size() && kept.size() <= kMaxLabelChars;) {
    const std::size_t from = at;
    const std::optional<char32_t> c = nextCharacter(text, at);
    if (!c) ++at;
    if (!c || refused(*c) || (kept.empty() && combining(*c))) {
      if (!replacement.empty()) kept.push_back(replacement);
      continue;
    }
    kept.push_back(text.substr(from, at - from));
  }
  const bool cut = kept.size() > kMaxLabelChars;
  if (cut) kept.resize(kMaxLabelChars - (ellipsis.empty() ? 0 : 1));
  std::string out;
  for (const std::string_view piece : kept) out.append(piece);
  if (cut) out.append(ellipsis);
  // Blanks alone, or a replacement that breaks the rules itself, show nothing.
  return validLabel(out) ? out : std::string();
}

}  // namespace kr
