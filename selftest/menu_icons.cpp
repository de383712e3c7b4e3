#include <string>
#include <string_view>
#include <utility>

#include "artwork/painting.h"
#include "base/atomic_file.h"
#include "selftest/selftest.h"

namespace kr::SelfTest {

namespace {

constexpr int kSide = 180;

constexpr std::pair<Look, std::string_view> kFiles[] = {
    {Look::asleep, "眠れる"},
    {Look::system, "起きている"},
    {Look::display, "画面も"},
};

}  // namespace

void writeMenuIcons(const AppIcon::Painting& painting, const std::string& dir) {
  for (const auto& [look, label] : kFiles) {
    const std::vector<std::uint8_t> bytes = painting.menuPng(look, kSide);
    // A look that cannot be drawn or written is skipped; the next one still goes out.
    if (bytes.empty()) continue;
    static_cast<void>(
        writeFileAtomically(dir + "/" + std::string(label) + ".png",
                            {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  }
}

}  // namespace kr::SelfTest
