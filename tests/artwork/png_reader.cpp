/*
 * Loads a file as bytes and reads PNG facts from them in two independent ways: readPngHeader picks
 * fields at fixed offsets, while decodePng has libpng decode the whole picture.
 */
#include "png_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <png.h>

namespace kr::test {

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which readPngHeader refuses as too short.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
}  // namespace

std::optional<PngHeader> readPngHeader(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 is the signature (8), chunk length (4), type (4), IHDR data (13) and checksum (4), so the
  // reads below stay in range.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), signature, 8) != 0) return std::nullopt;
  if (bigEndian32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return std::nullopt;
  return PngHeader{bigEndian32(&bytes[16]), bigEndian32(&bytes[20]), bytes[24], bytes[25]};
}

std::optional<RgbaImage> decodePng(const std::vector<std::uint8_t>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Must precede PNG_IMAGE_SIZE, which derives 4 bytes per pixel from it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace kr::test
