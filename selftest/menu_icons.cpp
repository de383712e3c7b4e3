#include <string>
#include <string_view>
#include <utility>

#include "artwork/app_icon.h"
#include "artwork/cairo_handles.h"
#include "artwork/png.h"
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

void writeMenuIcons(const std::string& dir) {
  createDirectories(dir);
  for (const auto& [look, label] : kFiles) {
    CairoSurface surface = makeImageSurface(kSide, kSide);
    {
      CairoContext cr = makeContext(surface.get());
      // An image surface already has y growing downward, as the design space
      // does: only the 100 units need stretching over 180 pixels.
      cairo_scale(cr.get(), kSide / 100.0, kSide / 100.0);
      AppIcon::drawMenu(cr.get(), look);
    }
    cairo_surface_flush(surface.get());
    const std::vector<std::uint8_t> bytes = encodePng(surface.get());
    // A look that cannot be encoded or written is skipped; the next one still goes out.
    if (bytes.empty()) continue;
    static_cast<void>(
        writeFileAtomically(dir + "/" + std::string(label) + ".png",
                            {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  }
}

}  // namespace kr::SelfTest
