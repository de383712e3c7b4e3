/*
 * Renders each look's SVG and brings its file under a given theme root up to date, carrying on
 * past failures.
 */
#include "linux/icon_install.h"

#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/xdg_paths.h"
#include "artwork/status_glyph.h"
#include "engine/enums.h"

namespace kr {

bool installStatusIcons(const std::filesystem::path& themeRoot) {
  if (themeRoot.empty()) return false;
  const std::filesystem::path dir = themeRoot / "hicolor" / "scalable" / "status";
  bool ok = true;
  for (const Look look : kAllLooks) {
    const std::filesystem::path file = dir / (AppIcon::symbolicIconName(look) + ".svg");
    const std::string svg = AppIcon::symbolicSvg(look);
    // Rewriting an unchanged file would wake every icon-cache watcher for nothing.
    if (readFile(file) == svg) continue;
    // The write comes first in the &&, so one failure doesn't skip the remaining icons.
    ok = writeFileAtomically(file, svg) && ok;
  }
  return ok;
}

std::filesystem::path userIconThemeRoot() {
  const std::filesystem::path data = Xdg::dataHome();
  // Appending to an empty path would give the relative "icons"; installStatusIcons() rejects an
  // empty root.
  return data.empty() ? data : data / "icons";
}

}  // namespace kr
