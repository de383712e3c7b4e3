#include <algorithm>
#include <cstddef>
#include <ostream>

#include "artwork/app_icon.h"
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

void artworkChecks(std::ostream& out) {
  const AppIcon::PixelMap asleep = AppIcon::menuPixels(Look::asleep, kSide);
  const AppIcon::PixelMap system = AppIcon::menuPixels(Look::system, kSide);
  const AppIcon::PixelMap display = AppIcon::menuPixels(Look::display, kSide);
  const std::int64_t a = asleep.count, s = system.count, d = display.count;

  check(out, "メニューのアイコンが描ける", a >= 101 && a < s && s < d, pixels(a, s, d));
  check(out, "3通りの見た目が違う", asleep.data != system.data && system.data != display.data);
  // The rays lie wholly above row 28, so below it the two awake looks agree.
  check(out, "光の線はKavunaに重ならない", sameRows(system, display, 28, kSide - 1));
  check(out, "アプリのアイコン（PNG）", AppIcon::png(64).size() >= 501);
}

}  // namespace kr::SelfTest
