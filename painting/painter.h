#pragma once

#include <cstdint>
#include <vector>

#include <cairo.h>

#include "artwork/app_icon.h"
#include "artwork/painting.h"

// The pictures drawn with cairo. The program reaches them through the
// Painting table of the module it loads; tests link them directly.
namespace kr::AppIcon {

// Strokes the three rays around (cx, cy) from r0 to r1 with the current pen.
void rays(cairo_t* cr, double cx, double cy, double r0, double r1);
// Both draw in the 100 x 100 design space, y down.
void drawApp(cairo_t* cr);
void drawMenu(cairo_t* cr, Look look);

// As the members of Painting of the same names.
std::vector<std::uint8_t> pixmapArgb(Look look, int px);
PixelMap menuPixels(Look look, int size = 72);
std::vector<std::uint8_t> png(int px);
std::vector<std::uint8_t> menuPng(Look look, int px);

// The table of the functions above.
const Painting& cairoPainting();

}  // namespace kr::AppIcon
