/*
 * Renders the application icon at each size of the set and writes the PNG files into a directory,
 * stopping at the first failure and leaving earlier files in place.
 */
#include "artwork/painting.h"
#include "base/atomic_file.h"

namespace kr::AppIcon {

namespace {

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool writeIcon(const Painting& painting, const std::string& path, int px) {
  const std::vector<std::uint8_t> bytes = painting.appIconPng(px);
  // Empty bytes count as a failure, and no file is written.
  return !bytes.empty() && writeFileAtomically(path, asText(bytes));
}

}  // namespace

bool writeIconset(const Painting& painting, const std::string& dir) {
  for (const int s : {16, 32, 128, 256, 512}) {
    const std::string base = dir + "/icon_" + std::to_string(s) + "x" + std::to_string(s);
    if (!writeIcon(painting, base + ".png", s)) return false;
    if (!writeIcon(painting, base + "@2x.png", 2 * s)) return false;
  }
  return true;
}

}  // namespace kr::AppIcon
