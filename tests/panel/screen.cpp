/*
 * Reads the root window of an X display through xcb into pictures held as rows of 0x00RRGGBB
 * words, and compares, crops, enlarges and saves them as PNG. A test grabs a baseline, grabs again
 * later, and takes the bounding box of the difference as the place where something appeared. The
 * connection opened by the constructor serves each later call and closes with the Screen; grabbed
 * pictures own their pixels and do not depend on it.
 */
#include "tests/panel/screen.h"

#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "painting/cairo_handles.h"
#include "painting/png.h"

namespace kr::test {

Rgb Screenshot::at(int x, int y) const {
  const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
  return {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
          static_cast<int>(p & 0xff)};
}

// Bounding box of the pixels where at least one channel differs by more than tolerance, so 0
// counts the slightest change. A single changed pixel at (5, 3) gives {5, 3, 1, 1}. The area is
// clipped to this picture's right and bottom edges only: it must not start below zero, and other
// must cover it too.
Rect Screenshot::changedFrom(const Screenshot& other, Rect within, int tolerance) const {
  int left = within.x + within.width, top = within.y + within.height, right = -1, bottom = -1;
  for (int y = within.y; y < within.y + within.height && y < height; ++y) {
    for (int x = within.x; x < within.x + within.width && x < width; ++x) {
      const Rgb a = at(x, y), b = other.at(x, y);
      if (std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
          std::abs(a.b - b.b) <= tolerance)
        continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // right still holds its starting -1 only if no pixel differed.
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// r is not clipped and must lie inside the picture: a column past the right edge would read from
// the next row.
Screenshot Screenshot::crop(Rect r) const {
  Screenshot out;
  out.width = r.width;
  out.height = r.height;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      out.pixels.push_back(pixels[static_cast<std::size_t>(y * width + x)]);
  return out;
}

Screenshot Screenshot::scaled(int factor) const {
  Screenshot out;
  out.width = width * factor;
  out.height = height * factor;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // Integer division repeats each pixel: at factor 2, output columns 6 and 7 both read source
  // column 3.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back(pixels[static_cast<std::size_t>(y / factor * width + x / factor)]);
  return out;
}

bool Screenshot::savePng(const std::string& path) const {
  const CairoSurface surface = makeImageSurface(width, height);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (!data) return false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Grabbed pixels have a zero top byte, which as alpha would mean transparent.
      const std::uint32_t opaque = 0xff000000u | pixels[static_cast<std::size_t>(y * width + x)];
      // Rows are stepped by stride, since cairo may pad them beyond 4 * width bytes.
      std::memcpy(data + y * stride + 4 * x, &opaque, 4);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  const std::vector<std::uint8_t> png = encodePng(surface.get());
  return !png.empty() && writeFileAtomically(path, std::string(png.begin(), png.end()));
}

Screen::Screen() {
  int number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &number);
  // xcb_connect returns an object even on failure, and that too has to be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  connection_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Screen::~Screen() {
  if (connection_) xcb_disconnect(connection_);
}

Rect Screen::bounds() const {
  return screen_ ? Rect{0, 0, screen_->width_in_pixels, screen_->height_in_pixels} : Rect{};
}

std::optional<Screenshot> Screen::grab() const {
  if (!screen_) return std::nullopt;
  const Rect b = bounds();
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                    static_cast<std::uint16_t>(b.width), static_cast<std::uint16_t>(b.height), ~0u),
      nullptr);
  if (!reply) return std::nullopt;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> owned(reply, &std::free);
  // Xvfb's 24-bit depth is stored as 32-bit little-endian words 0x00RRGGBB.
  const int length = xcb_get_image_data_length(reply);
  // The length check keeps the copy below from reading past the reply.
  if (reply->depth != 24 || length < 4 * b.width * b.height) return std::nullopt;
  Screenshot shot;
  shot.width = b.width;
  shot.height = b.height;
  shot.pixels.resize(static_cast<std::size_t>(b.width * b.height));
  std::memcpy(shot.pixels.data(), xcb_get_image_data(reply), 4 * shot.pixels.size());
  for (std::uint32_t& p : shot.pixels) p &= 0xffffff;
  return shot;
}

bool Screen::actAsWindowManager() {
  if (!screen_) return false;
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const char* name = "WM_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  if (!atom) return false;
  // The selection lasts as long as its window, which goes when the connection closes, so the
  // Screen must outlive the panel's need for a window manager.
  xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  return xcb_flush(connection_) > 0;
}

}  // namespace kr::test
