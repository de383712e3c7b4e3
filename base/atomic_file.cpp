#include "base/atomic_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"

namespace kr {
namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

}  // namespace

std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& file) {
  std::filesystem::path at = file;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // A missing file is made where it is named; a missing target is not
      // made behind a link's back.
      if (links == 0 && (errno == ENOENT || errno == ENOTDIR)) return at;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) {
      errno = ec.value();
      return std::nullopt;
    }
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  errno = ELOOP;
  return std::nullopt;
}

WriteResult writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                mode_t mode) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {ec.value()};

  std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return {errno};
  const bool written =
      ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
  int error = written ? 0 : errno;
  const bool closed = fd.close();
  if (written && !closed) error = errno;
  if (!error && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return {error};
  }
  // The folder is not synced: the data is on disk before the rename, so a
  // crash leaves the old file or the new one, whole. Syncing the folder too
  // would only make the newest version durable sooner, at the price of a
  // second journal commit on every write.
  return {};
}

}  // namespace kr
