/*
 * Chooses a catalogue name purely from its two strings and the answers of `has`. The locale is
 * judged first and can end the matter; otherwise the list is split into names, with the locale
 * standing in for an empty list. Each name is widened step by step from its full form to the bare
 * language, and the first one `has` accepts is returned.
 */
#include "base/language_choice.h"

#include <vector>

namespace kr {

namespace {

constexpr std::string_view kSourceLanguage = "ja";
constexpr std::string_view kFallback = "en";

bool isPlainC(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.") ||
         locale.starts_with("C@");
}

// language[_territory][.codeset][@modifier] in the order gettext tries them.
std::vector<std::string> namesToTry(std::string_view name) {
  const std::size_t at = name.find('@');
  const std::string_view modifier = at == std::string_view::npos ? "" : name.substr(at);
  const std::string_view rest = name.substr(0, at);
  const std::string_view base = rest.substr(0, rest.find('.'));
  const std::string_view language = base.substr(0, base.find('_'));
  std::vector<std::string> names;
  const auto add = [&](std::string_view a, std::string_view b) {
    std::string n = std::string(a) + std::string(b);
    // Absent parts make candidates coincide: de_DE.UTF-8 leaves just de_DE.UTF-8, de_DE and de.
    for (const std::string& seen : names)
      if (seen == n) return;
    names.push_back(std::move(n));
  };
  add(rest, modifier);
  add(base, modifier);
  add(base, "");
  add(language, modifier);
  add(language, "");
  return names;
}

std::string_view languageOf(std::string_view name) {
  return name.substr(0, name.find_first_of("_.@"));
}

}  // namespace

std::string catalogueLanguage(std::string_view languages, std::string_view locale,
                              const std::function<bool(const std::string&)>& has) {
  if (isPlainC(locale)) return {};
  std::vector<std::string_view> list;
  for (std::size_t from = 0; from <= languages.size();) {
    const std::size_t colon = languages.find(':', from);
    const std::string_view item = languages.substr(
        from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (!item.empty()) list.push_back(item);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // A list of colons alone also lands here, but one holding only C does not: it goes on to the
  // fallback.
  if (list.empty()) list.push_back(locale);
  for (const std::string_view item : list) {
    // Checked before this item's lookup, so ja_JP.UTF-8 ends the search, while in de:ja an
    // existing de catalogue wins.
    if (languageOf(item) == kSourceLanguage) return {};
    if (isPlainC(item)) continue;
    for (const std::string& name : namesToTry(item))
      if (has(name)) return name;
  }
  return has(std::string(kFallback)) ? std::string(kFallback) : std::string();
}

}  // namespace kr
