/*
 * Reads regular files whole up to a limit and reports how that went. All reads go through
 * readOnce, which leaves the descriptor with its caller; readSteadyFile uses it to compare the
 * file before and after, while readRegularFile just lets it close. readFile reduces every outcome
 * but a whole read to nothing.
 */
#include "base/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"

namespace kr {
namespace {

// readRegularFile(), leaving the file open in `fd` for a second look.
FileRead readOnce(const std::filesystem::path& file, std::size_t limit, Fd& fd) {
  FileRead result;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  fd = Fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // Kept at once, before another call can change errno.
  const int openError = errno;
  if (!fd) {
    result.error = openError;
    result.status =
        openError == ENOENT || openError == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
    return result;
  }
  if (::fstat(fd.get(), &result.info) != 0) {
    result.error = errno;
    result.status = ReadStatus::failed;
    return result;
  }
  if (!S_ISREG(result.info.st_mode)) {
    result.status = ReadStatus::notRegular;
    return result;
  }
  // The size is a hint only: /proc files say 0, and a file may grow meanwhile.
  const auto size = static_cast<std::size_t>(result.info.st_size);
  std::string& text = result.text;
  // One byte more than the reported size leaves room for the read that finds the end: a 100-byte
  // file gets 101 bytes, filled by 100 and then 0.
  text.resize(size > 0 && size <= limit ? size + 1 : std::min<std::size_t>(limit + 1, 4096));
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      // The buffer never grows past limit + 1, and that extra byte proves the file too long. With
      // a limit of 5000 it goes from 4096 to 5001, not 8192.
      if (used > limit) break;
      text.resize(std::min(limit + 1, std::max<std::size_t>(used * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      result.status = ReadStatus::failed;
      text.clear();
      return result;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) {
    text.resize(limit);
    result.status = ReadStatus::tooLarge;
    return result;
  }
  text.resize(used);
  result.status = ReadStatus::whole;
  return result;
}

// The same file with the same contents, as far as stat() can tell.
bool unchanged(const struct stat& a, const struct stat& b) {
  // The change time also moves when a rewrite keeps the size the same.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

FileRead readRegularFile(const std::filesystem::path& file, std::size_t limit) {
  Fd fd;
  return readOnce(file, limit, fd);
}

FileRead readSteadyFile(const std::filesystem::path& file, std::size_t limit, int tries,
                        const std::function<void()>& betweenLooks) {
  FileRead read;
  for (int i = 0; i < tries; ++i) {
    // Stays open through both looks below, so the inode number cannot pass to a new file
    // meanwhile.
    Fd fd;
    read = readOnce(file, limit, fd);
    // Only a whole read is checked and repeated; other outcomes go back at once.
    if (read.status != ReadStatus::whole) return read;
    if (betweenLooks) betweenLooks();
    struct stat after {};
    struct stat atPath {};
    // The descriptor shows a rewrite in place, the path shows another file renamed over it.
    if (::fstat(fd.get(), &after) == 0 && ::stat(file.c_str(), &atPath) == 0 &&
        unchanged(read.info, after) && unchanged(read.info, atPath))
      return read;
  }
  read.status = ReadStatus::changing;
  read.text.clear();
  return read;
}

const char* describe(const FileRead& read) {
  switch (read.status) {
    case ReadStatus::whole: return "read whole";
    case ReadStatus::missing: return "missing";
    case ReadStatus::tooLarge: return "too large";
    case ReadStatus::notRegular: return "not a regular file";
    case ReadStatus::failed: return read.error != 0 ? std::strerror(read.error) : "read error";
    case ReadStatus::changing: return "another program kept changing it while it was read";
  }
  return "unknown";
}

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t limit) {
  FileRead read = readRegularFile(file, limit);
  if (!read.ok()) return std::nullopt;
  return std::move(read.text);
}

}  // namespace kr
