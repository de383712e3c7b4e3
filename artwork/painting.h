#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/enums.h"

namespace kr::AppIcon {

// The glyph's alpha channel at size x size pixels, rows from the top.
struct PixelMap {
  std::int64_t count = 0;  // bytes above 128
  std::vector<std::uint8_t> data;
};

// Everything the program draws in pixels. It is drawn with cairo, which
// brings some twenty libraries of its own; they live in a module that is
// loaded only when the first picture is needed, so that starting the
// program, and every command-line call that draws nothing, does not wait
// for them. The functions are those of painting/painter.h.
struct Painting {
  // The version of the build the module belongs to: a module of another
  // build is not used.
  const char* version;
  // The black glyph of look framed for the tray (glyph::kTrayFrame) at
  // px x px pixels, 4 bytes per pixel in the order A, R, G, B (big-endian
  // ARGB32), straight alpha, rows from the top.
  std::vector<std::uint8_t> (*pixmapArgb)(Look look, int px);
  PixelMap (*menuPixels)(Look look, int size);
  // PNG bytes of the application icon at px x px pixels (8-bit RGBA,
  // straight alpha); empty when it cannot be drawn.
  std::vector<std::uint8_t> (*appIconPng)(int px);
  // PNG bytes of the menu glyph of look at px x px pixels; empty likewise.
  std::vector<std::uint8_t> (*menuPng)(Look look, int px);
};

// Writes the ten icon-set files into dir (created with its parents).
// Stops at the first file that cannot be written and returns false.
bool writeIconset(const Painting& painting, const std::string& dir);

}  // namespace kr::AppIcon
