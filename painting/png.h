#pragma once

#include <cstdint>
#include <vector>

#include <cairo.h>

namespace kr {

// The surface as a PNG file: ARGB32 surfaces become 8-bit RGBA with
// straight alpha. Empty when the surface is in an error state or cannot be
// encoded.
std::vector<std::uint8_t> encodePng(cairo_surface_t* surface);

}  // namespace kr
