/*
 * Cuts a unit name down to its application ID by peeling off the outer parts first and undoing the
 * escapes last. That order matters: an escaped dash (\x2d) decoded earlier would be taken for the
 * one after the launcher.
 */
#include "app/linux/unit_names.h"

#include <charconv>

namespace kr {
namespace {

// The size check keeps prefix and suffix from overlapping. `s` changes only on success, so the
// caller can try another suffix.
bool strip(std::string_view& s, std::string_view prefix, std::string_view suffix) {
  if (s.size() < prefix.size() + suffix.size() || !s.starts_with(prefix) || !s.ends_with(suffix))
    return false;
  s = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  return true;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      unsigned value = 0;
      const char* first = s.data() + i + 2;
      const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
      // Both digits must parse: \x2d gives '-', \x2g fails the whole name.
      if (ec != std::errc() || end != first + 2) return std::nullopt;
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> applicationIdOfUnit(std::string_view unit) {
  std::string_view rest = unit;
  if (strip(rest, "app-", ".service")) {
    rest = rest.substr(0, rest.find('@'));
  } else if (strip(rest, "app-", ".scope")) {
    // flatpak-org.foo-12 becomes flatpak-org.foo here, then org.foo below.
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, dash);
  } else {
    return std::nullopt;
  }
  // A dash inside the ID is escaped, so a remaining one ends the launcher.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) rest = rest.substr(dash + 1);
  if (rest.empty()) return std::nullopt;
  auto id = unescape(rest);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace kr
