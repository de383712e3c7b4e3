#pragma once

// The X screen as a test sees it: screenshots of the root window, and a
// stand-in window manager so that a panel does not wait for one.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  int luminance() const { return (299 * r + 587 * g + 114 * b) / 1000; }
};

class Screenshot {
 public:
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows from the top

  Rgb at(int x, int y) const;
  // The smallest rectangle inside `within` holding every pixel that differs
  // from `other` by more than `tolerance` in some channel; empty when none.
  Rect changedFrom(const Screenshot& other, Rect within, int tolerance = 24) const;
  // The part inside r, as its own screenshot.
  Screenshot crop(Rect r) const;
  // Each pixel as a factor × factor square: small panels, readable.
  Screenshot scaled(int factor) const;
  bool savePng(const std::string& path) const;
};

class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return connection_ != nullptr; }
  Rect bounds() const;
  std::optional<Screenshot> grab() const;
  // Owns the WM_S0 selection as a window manager would.
  bool actAsWindowManager();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace kr::test
