#include "base/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"

namespace kr {

FileRead readRegularFile(const std::filesystem::path& file, std::size_t limit) {
  FileRead result;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    result.error = errno;
    result.status = errno == ENOENT || errno == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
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
  text.resize(size > 0 && size <= limit ? size + 1 : std::min<std::size_t>(limit + 1, 4096));
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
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

const char* describe(const FileRead& read) {
  switch (read.status) {
    case ReadStatus::whole: return "read whole";
    case ReadStatus::missing: return "missing";
    case ReadStatus::tooLarge: return "too large";
    case ReadStatus::notRegular: return "not a regular file";
    case ReadStatus::failed: return read.error != 0 ? std::strerror(read.error) : "read error";
  }
  return "unknown";
}

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t limit) {
  FileRead read = readRegularFile(file, limit);
  if (!read.ok()) return std::nullopt;
  return std::move(read.text);
}

}  // namespace kr
