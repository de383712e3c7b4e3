#include "artwork/app_icon.h"
#include "artwork/png.h"

namespace kr::AppIcon {

namespace {

bool writeIcon(const std::string& path, int px) {
  const std::vector<std::uint8_t> bytes = png(px);
  return !bytes.empty() && writeFile(path, bytes);
}

}  // namespace

bool writeIconset(const std::string& dir) {
  createDirectories(dir);
  for (const int s : {16, 32, 128, 256, 512}) {
    const std::string base = dir + "/icon_" + std::to_string(s) + "x" + std::to_string(s);
    if (!writeIcon(base + ".png", s)) return false;
    if (!writeIcon(base + "@2x.png", 2 * s)) return false;
  }
  return true;
}

}  // namespace kr::AppIcon
