/*
 * Encodes a surface as PNG in memory: cairo passes each chunk to appendBytes(), whose closure is
 * the vector that encodePng() returns.
 */
#include "painting/png.h"

namespace kr {

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::uint8_t> encodePng(cairo_surface_t* surface) {
  std::vector<std::uint8_t> bytes;
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return bytes;
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) {
    // Chunks may have arrived before the failure; a truncated file must not be returned.
    bytes.clear();
  }
  return bytes;
}

}  // namespace kr
