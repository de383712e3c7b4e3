#include "base/atomic_file.h"

#include <cerrno>
#include <cstdio>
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

namespace {

// A temporary file beside `file`, written whole and synced.
struct Temp {
  std::string path;
  FileStamp stamp;
  int error = 0;
};

Temp writeTemp(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  Temp temp;
  if (ec) {
    temp.error = ec.value();
    return temp;
  }
  temp.path = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp.path.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    temp.error = errno;
    return temp;
  }
  struct stat st {};
  const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content) &&
                       ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0;
  temp.error = written ? 0 : errno;
  const bool closed = fd.close();
  if (written && !closed) temp.error = errno;
  if (temp.error) ::unlink(temp.path.c_str());
  temp.stamp = FileStamp::of(st);
  return temp;
}

// What is at `path` now compared with what was expected there.
bool stillExpected(const std::filesystem::path& path, const FileStamp& expected) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return !expected.exists && errno == ENOENT;
  return expected.matches(st);
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

}  // namespace

WriteResult writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                mode_t mode) {
  const Temp temp = writeTemp(file, content, mode);
  if (temp.error) return {temp.error};
  if (::rename(temp.path.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.path.c_str());
    return {error};
  }
  // The folder is not synced: the data is on disk before the rename, so a
  // crash leaves the old file or the new one, whole. Syncing the folder too
  // would only make the newest version durable sooner, at the price of a
  // second journal commit on every write.
  return {.written = temp.stamp};
}

FileStamp FileStamp::of(const struct stat& st) {
  return {
      .exists = true, .dev = st.st_dev, .ino = st.st_ino, .size = st.st_size, .mtime = st.st_mtim};
}

bool FileStamp::sameFile(const struct stat& st) const {
  return exists && dev == st.st_dev && ino == st.st_ino;
}

bool FileStamp::matches(const struct stat& st) const {
  return exists && dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
         mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec;
}

WriteResult replaceFileIfUnchanged(const std::filesystem::path& file, std::string_view content,
                                   const FileStamp& expected, mode_t mode,
                                   const std::function<void()>& beforeRename) {
  const Temp temp = writeTemp(file, content, mode);
  if (temp.error) return {temp.error};
  const char* from = temp.path.c_str();
  auto fail = [&](int error) {
    ::unlink(from);
    return WriteResult{error};
  };
  const WriteResult stale{.error = 0, .stale = true, .written = {}};
  const WriteResult done{.error = 0, .stale = false, .written = temp.stamp};
  if (!stillExpected(file, expected)) {
    ::unlink(from);
    return stale;
  }
  if (beforeRename) beforeRename();

  if (!expected.exists) {
    // Made only where nothing has appeared meanwhile.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return done;
    if (errno == EEXIST) {
      ::unlink(from);
      return stale;
    }
    if (!unsupported(errno)) return fail(errno);
    return ::rename(from, file.c_str()) == 0 ? done : fail(errno);
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) {
      // Removed meanwhile: that too was someone's doing.
      ::unlink(from);
      return stale;
    }
    if (!unsupported(errno)) return fail(errno);
    return ::rename(from, file.c_str()) == 0 ? done : fail(errno);
  }
  // The old file now has the temporary name.
  if (stillExpected(temp.path, expected)) {
    ::unlink(from);
    return done;
  }
  // Another program saved it after the first look: its file goes back.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    static_cast<void>(::rename(from, file.c_str()));
    return stale;
  }
  struct stat st {};
  if (::lstat(from, &st) == 0 && temp.stamp.sameFile(st)) {
    ::unlink(from);
  } else {
    // A third save came between the two swaps; the newest one stays.
    static_cast<void>(::rename(from, file.c_str()));
  }
  return stale;
}

}  // namespace kr
