#include "artwork/app_icon.h"
#include "artwork/png.h"
#include "base/atomic_file.h"

namespace kr::AppIcon {

namespace {

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool writeIcon(const std::string& path, int px) {
  const std::vector<std::uint8_t> bytes = png(px);
  return !bytes.empty() && writeFileAtomically(path, asText(bytes));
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
