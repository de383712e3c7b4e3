#include "app/hold_reason.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kr {
namespace {

// Decodes one UTF-8 character at the front of `text`; its code point and
// length, or nothing for a byte that starts no valid character (overlong
// forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

// Characters that no one-line label should carry: controls (C0, DEL, C1),
// line and paragraph separators, and the marks that reorder text around them.
bool unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string holdReason(std::string_view text, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  std::string out;
  std::size_t characters = 0;
  while (!text.empty() && characters < kMaxHoldReasonChars) {
    const auto decoded = decode(text);
    if (!decoded || unprintable(decoded->first)) {
      out += '?';
      text.remove_prefix(decoded ? decoded->second : 1);
    } else {
      out.append(text.substr(0, decoded->second));
      text.remove_prefix(decoded->second);
    }
    ++characters;
  }
  return out;
}

std::string_view programName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kr
