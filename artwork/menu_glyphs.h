#pragma once

#include <string>
#include <vector>

#include "artwork/status_glyph.h"

// Glyphs for menu rows whose role no common icon theme covers, drawn as
// symbolic icons the way the status glyph is, so that hosts tint them
// like the themed icons beside them.
namespace kr::AppIcon {

enum class MenuGlyph {
  timer,  // a stopwatch: the lengths row
  chart,  // three bars: the statistics row
};
inline constexpr MenuGlyph kAllMenuGlyphs[] = {MenuGlyph::timer, MenuGlyph::chart};

// "kavunaruro-<timer|chart>-symbolic"
std::string menuGlyphIconName(MenuGlyph glyph);

// The glyph as closed polygons in the 100 x 100 design space, y down,
// filled with the non-zero rule.
std::vector<Polygon> menuGlyphOutline(MenuGlyph glyph);

// The contents of <menuGlyphIconName>.svg, in the form of symbolicSvg.
std::string menuGlyphSvg(MenuGlyph glyph);

}  // namespace kr::AppIcon
