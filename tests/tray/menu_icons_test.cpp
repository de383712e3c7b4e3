// Every icon name the tray item and its menu send resolves at menu size in
// the themes a desktop is sure to have (Adwaita, hicolor), or is one that we
// install ourselves. Hosts show nothing for a name they cannot find.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "app/menu.h"
#include "app/themed_icons.h"
#include "artwork/status_glyph.h"
#include "linux/tray/dbusmenu_layout.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

const fs::path kIcons = "/usr/share/icons";

void collect(const std::vector<MenuEntry>& menu, std::set<std::string>& names) {
  for (const MenuEntry& e : menu) {
    if (const std::string name = dbusmenu::iconName(e); !name.empty()) names.insert(name);
    collect(e.submenu, names);
  }
}

// Menus that between them show every row that carries an image: asleep,
// and awake with an end, rivals and the display held.
std::set<std::string> namesInUse() {
  std::set<std::string> names;
  MenuState asleep;
  asleep.now = 1'800'000'000;
  asleep.picker = asleep.now + 3600;
  MenuState awake = asleep;
  awake.session = Session{asleep.now - 600, asleep.now + 3000, 60};
  awake.look = Look::display;
  awake.displayHeld = true;
  awake.rivals = {"Caffeine"};
  collect(buildMenu(asleep, date::locate_zone("UTC")), names);
  collect(buildMenu(awake, date::locate_zone("UTC")), names);
  for (const Look look : kAllLooks) names.insert(AppIcon::symbolicIconName(look));
  return names;
}

bool menuSized(const std::string& folder) {
  if (folder == "scalable") return true;
  const auto x = folder.find('x');
  if (x == std::string::npos) return false;
  const int size = std::atoi(folder.substr(0, x).c_str());
  return size >= 16 && size <= 48 && folder.substr(x + 1) == folder.substr(0, x);
}

// The files of `theme` named `name`, at a menu size, in any context.
bool inTheme(const std::string& theme, const std::string& name) {
  std::error_code error;
  for (const fs::directory_entry& sizeDir : fs::directory_iterator(kIcons / theme, error)) {
    if (!sizeDir.is_directory() || !menuSized(sizeDir.path().filename().string())) continue;
    for (const fs::directory_entry& context : fs::directory_iterator(sizeDir.path(), error))
      for (const char* ext : {".svg", ".png", ".symbolic.png"})
        if (fs::exists(context.path() / (name + ext))) return true;
  }
  return false;
}

bool shippedByUs(const std::string& name) {
  for (const ThemedIcon& icon : themedIcons())
    if (icon.file.stem().string() == name) return true;
  return false;
}

TEST(MenuIcons, EveryNameResolvesAtMenuSize) {
  if (!fs::exists(kIcons / "Adwaita" / "index.theme"))
    GTEST_SKIP() << "adwaita-icon-theme is not installed (scripts/deps.sh test installs it)";
  const std::set<std::string> names = namesInUse();
  // The image rows: the look, start or stop, lengths, extend, display,
  // rivals, settings, statistics, quit.
  EXPECT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(shippedByUs(name) || inTheme("Adwaita", name) || inTheme("hicolor", name))
        << name << " is in neither Adwaita nor hicolor at 16-48 px or scalable, nor ours";
  }
}

}  // namespace
}  // namespace kr
