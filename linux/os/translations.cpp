#include "linux/os/translations.h"

#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/language_choice.h"
#include "base/translation.h"

namespace kr {

namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The messages locale as the environment names it, whether or not it is installed.
std::string_view messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const std::string_view value = variable(name); !value.empty()) return value;
  return {};
}

}  // namespace

std::filesystem::path catalogueFolder(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  std::error_code error;
  if (std::filesystem::path built = folder / "locale"; std::filesystem::is_directory(built, error))
    return built;
  return (folder / ".." / "share" / "locale").lexically_normal();
}

void turnOnTranslations(const std::filesystem::path& folder) {
  const std::string language =
      catalogueLanguage(variable("LANGUAGE"), messagesLocale(), [&](const std::string& name) {
        std::error_code error;
        return std::filesystem::is_regular_file(
            folder / name / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo"), error);
      });
  if (language.empty()) return;
  // gettext reads LANGUAGE only under a messages locale other than C; the
  // user's own when it is installed, else C.UTF-8, which names no language.
  const char* locale = setlocale(LC_MESSAGES, "");
  if (locale == nullptr || std::string_view(locale) == "C" || std::string_view(locale) == "POSIX")
    locale = setlocale(LC_MESSAGES, "C.UTF-8");
  if (locale == nullptr) return;
  // The one language picked; the tray application starts no programs that
  // would inherit it.
  if (setenv("LANGUAGE", language.c_str(), 1) != 0) return;
  bindtextdomain(kTextDomain, folder.c_str());
  // The texts are UTF-8 whatever the character set of the locale.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace kr
