#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kr {

// Which catalogue shows the texts, read the way gettext reads the
// environment: the list in LANGUAGE (`languages`, colon-separated) unless the
// messages locale is C or POSIX, else the messages locale itself (`locale`:
// the first of LC_ALL, LC_MESSAGES and LANG that is set). Each name is tried
// as gettext tries it (de_DE.UTF-8@euro, de_DE@euro, de_DE, de@euro, de), in
// the order listed; `has` tells whether a catalogue of that name exists.
//
// The answer is the name of the catalogue to use, or empty to show the texts
// as written (in Japanese): for the C and POSIX locales, for no locale at
// all, and for a list that reaches Japanese before any catalogue. A list
// that names no language with a catalogue gets the English one ("en").
std::string catalogueLanguage(std::string_view languages, std::string_view locale,
                              const std::function<bool(const std::string&)>& has);

}  // namespace kr
