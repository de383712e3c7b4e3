#pragma once

#include <filesystem>

namespace kr {

// The folder of the catalogues (<lang>/LC_MESSAGES/kavunaruro.mo) that go
// with `program`: "locale" beside it in the build tree, else the installed
// one (share/locale beside the program's bin/).
std::filesystem::path catalogueFolder(const std::filesystem::path& program);

// Turns the catalogues of `folder` on for this process: from here on the
// texts of base/translation.h show in the language that catalogueLanguage
// picks from the environment. Run once at start, before any thread: it sets
// the process's messages locale and LANGUAGE, which gettext reads. Nothing
// changes when the texts stay as written (a C locale, Japanese) or no
// catalogue can be used.
void turnOnTranslations(const std::filesystem::path& folder);

}  // namespace kr
