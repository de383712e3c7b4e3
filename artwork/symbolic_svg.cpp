/*
 * Turns glyph polygons into the text of a symbolic SVG icon. The overload for a look passes the
 * tray outline and the look's description to the general one, which writes every polygon into a
 * single path element. Sharing one path lets the non-zero rule see all polygons together, so one
 * turned against its surroundings cuts a hole.
 */
#include <cstdio>
#include <string_view>

#include "artwork/status_glyph.h"

namespace kr::AppIcon {

namespace {

// Shortest text of a coordinate kept to thousandths: 12.5, 7, 0.125.
void appendNumber(std::string& out, double value) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%.3f", value);
  while (n > 0 && text[n - 1] == '0') --n;
  // The zero trimming halts at the point, so 100.000 is "100." here and keeps its own zeros.
  if (n > 0 && text[n - 1] == '.') --n;
  // A tiny negative such as -0.0004 prints as "-0.000" and is trimmed to "-0"; the sign goes too.
  if (n == 2 && text[0] == '-' && text[1] == '0') {
    text[0] = '0';
    n = 1;
  }
  out.append(text, static_cast<std::size_t>(n));
}

void appendPoint(std::string& out, const Point& p) {
  appendNumber(out, p.x);
  out += ' ';
  appendNumber(out, p.y);
}

std::string pathData(const std::vector<Polygon>& polygons) {
  std::string d;
  for (const Polygon& polygon : polygons) {
    d += 'M';
    // Needs a non-empty polygon; polygonsOf drops paths of fewer than three points.
    appendPoint(d, polygon.front());
    d += 'L';
    for (std::size_t i = 1; i < polygon.size(); ++i) {
      if (i > 1) d += ' ';
      appendPoint(d, polygon[i]);
    }
    d += 'Z';
  }
  return d;
}

}  // namespace

std::string symbolicIconName(Look look) {
  return "kavunaruro-" + std::string(name(look)) + "-symbolic";
}

std::string symbolicSvg(std::string_view title, const std::vector<Polygon>& polygons) {
  // The style block and class follow the colour-scheme convention of KDE's
  // icon loader; GTK replaces the fill of symbolic icons by itself.
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
      "viewBox=\"0 0 100 100\">\n"
      "<style type=\"text/css\" id=\"current-color-scheme\">"
      ".ColorScheme-Text { color:#232629; }</style>\n"
      "<title>";
  svg += title;
  svg +=
      "</title>\n"
      "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"nonzero\" d=\"";
  svg += pathData(polygons);
  svg += "\"/>\n</svg>\n";
  return svg;
}

std::string symbolicSvg(Look look) { return symbolicSvg(description(look), trayOutline(look)); }

}  // namespace kr::AppIcon
