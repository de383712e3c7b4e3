/*
 * Encodes a cairo surface as PNG bytes in memory, and puts bytes on disk by way of a temporary
 * file renamed over the target. A failed encoding gives no bytes, a failed write gives false.
 */
#include "artwork/png.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace kr {

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes, so the next one goes on from there.
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh file beside path, created exclusively with the usual 0666 & ~umask
// mode (mkstemp would make it 0600, which the renamed file would keep).
int createTemporary(const std::string& path, std::string& tempPath) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(entropy()));
    tempPath = path + suffix;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; other errors would meet the next name too.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::vector<std::uint8_t> encodePng(cairo_surface_t* surface) {
  std::vector<std::uint8_t> bytes;
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return bytes;
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) {
    // Drops what was appended before the failure, so that empty means failed.
    bytes.clear();
  }
  return bytes;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string tempPath;
  const int fd = createTemporary(path, tempPath);
  if (fd < 0) return false;
  // Synced before the rename, so that the new name does not come to stand for data not yet on
  // disk.
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // The close comes first in the expression so that it also runs after a failed write.
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tempPath.c_str());
  return ok;
}

void createDirectories(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
}

}  // namespace kr
