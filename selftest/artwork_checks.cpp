#include <algorithm>
#include <cstddef>
#include <ostream>

#include "artwork/painting.h"
#include "selftest/details.h"
#include "selftest/groups.h"
#include "selftest/selftest.h"

namespace kr::SelfTest {

namespace {

constexpr int kSide = 72;

// Rows first..last (from the top) of two side x side maps are byte-for-byte equal.
bool sameRows(const AppIcon::PixelMap& x, const AppIcon::PixelMap& y, int first, int last) {
  const std::size_t need = static_cast<std::size_t>(kSide) * kSide;
  if (x.data.size() != need || y.data.size() != need) return false;
  const auto begin = static_cast<std::ptrdiff_t>(first) * kSide;
  const auto end = static_cast<std::ptrdiff_t>(last + 1) * kSide;
  return std::equal(x.data.begin() + begin, x.data.begin() + end, y.data.begin() + begin);
}

}  // namespace

void artworkChecks(std::ostream& out, const AppIcon::Painting* painting) {
  // Without the drawing nothing is drawn, and every check below fails.
  const auto draw = [painting](Look look) {
    return painting ? painting->menuPixels(look, kSide) : AppIcon::PixelMap{};
  };
  const AppIcon::PixelMap asleep = draw(Look::asleep);
  const AppIcon::PixelMap system = draw(Look::system);
  const AppIcon::PixelMap display = draw(Look::display);
  const std::int64_t a = asleep.count, s = system.count, d = display.count;

  check(out, "メニューのアイコンが描ける", a >= 101 && a < s && s < d, pixels(a, s, d));
  check(out, "3通りの見た目が違う", asleep.data != system.data && system.data != display.data);
  // The rays lie wholly above row 28, so below it the two awake looks agree.
  check(out, "光の線はKavunaに重ならない", sameRows(system, display, 28, kSide - 1));
  const std::size_t png = painting ? painting->appIconPng(64).size() : 0;
  check(out, "アプリのアイコン（PNG）", png >= 501);
}

}  // namespace kr::SelfTest
