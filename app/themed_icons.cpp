/*
 * Lists the SVG icons with their paths below a theme root, writes them, and finds the root to use.
 * installStatusIcons and installedIconThemeRoot both walk themedIcons(), so the files written and
 * the files checked stay the same set. userIconThemeRoot only chooses a root and writes nothing.
 */
#include "app/themed_icons.h"

#include <optional>
#include <string>
#include <system_error>

#include "artwork/menu_glyphs.h"
#include "artwork/status_glyph.h"
#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/xdg_paths.h"
#include "engine/enums.h"

namespace kr {

std::vector<ThemedIcon> themedIcons() {
  const std::filesystem::path scalable = std::filesystem::path("hicolor") / "scalable";
  std::vector<ThemedIcon> icons;
  for (const Look look : kAllLooks)
    icons.push_back({scalable / "status" / (AppIcon::symbolicIconName(look) + ".svg"),
                     AppIcon::symbolicSvg(look)});
  for (const AppIcon::MenuGlyph glyph : AppIcon::kAllMenuGlyphs)
    icons.push_back({scalable / "actions" / (AppIcon::menuGlyphIconName(glyph) + ".svg"),
                     AppIcon::menuGlyphSvg(glyph)});
  return icons;
}

bool installStatusIcons(const std::filesystem::path& themeRoot) {
  if (themeRoot.empty()) return false;
  bool ok = true;
  for (const ThemedIcon& icon : themedIcons()) {
    const std::filesystem::path file = themeRoot / icon.file;
    // Rewriting an unchanged file would wake every icon-cache watcher for nothing.
    if (readFile(file) == icon.svg) continue;
    // The write stands left of &&, so after one failure the remaining icons are still tried.
    ok = writeFileAtomically(file, icon.svg) && ok;
  }
  return ok;
}

std::filesystem::path installedIconThemeRoot(const std::filesystem::path& program) {
  if (program.empty() || !program.has_parent_path()) return {};
  // Two steps up: /usr/bin/name gives /usr, then /usr/share/icons.
  std::filesystem::path root = program.parent_path().parent_path() / "share" / "icons";
  for (const ThemedIcon& icon : themedIcons())
    if (readFile(root / icon.file) != icon.svg) return {};
  return root;
}

std::filesystem::path userIconThemeRoot() {
  std::error_code error;
  // The link names the running executable; with `error` passed, a failed read falls through to the
  // user's directory instead of throwing.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    if (std::filesystem::path installed = installedIconThemeRoot(self); !installed.empty())
      return installed;
  }
  const std::filesystem::path data = Xdg::dataHome();
  // An empty path stays empty, which installStatusIcons refuses, rather than becoming the relative
  // path "icons".
  return data.empty() ? data : data / "icons";
}

}  // namespace kr
