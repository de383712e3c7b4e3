#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

std::vector<std::uint8_t> readFileBytes(const std::string& path);

// The facts of a PNG's IHDR chunk; nullopt when the signature or the first
// chunk is not what the PNG format requires.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
};
std::optional<PngHeader> readPngHeader(const std::vector<std::uint8_t>& bytes);

// Decoded with libpng as 8-bit RGBA exactly as stored (straight alpha).
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const {
    return &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x))];
  }
};
std::optional<RgbaImage> decodePng(const std::vector<std::uint8_t>& bytes);

}  // namespace kr::test
