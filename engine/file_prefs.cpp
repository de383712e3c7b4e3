#include "engine/file_prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/read_file.h"
#include "base/xdg_paths.h"
#include "engine/prefs_lines.h"

namespace kr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".conf";
// Temporary files are ".<domain>.conf.XXXXXX"; a domain never starts with '.',
// so they can never be mistaken for a domain's file.
constexpr std::size_t kMaxDomain = NAME_MAX - 1 - kSuffix.size() - 7;
// Our files hold a dozen short lines; anything this big is not ours, and a
// write never makes the file bigger than a read takes.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
// Reads of a file that another program is rewriting in place: each takes
// microseconds, so a few cover a small write; a longer one is seen as
// unreadable for now and looked at again at the next read.
constexpr int kReadTries = 4;
// Writes that find the file saved by another program since it was read,
// each time merged with it again: an editor saves far less often.
constexpr int kWriteTries = 8;

bool validDomain(std::string_view domain) {
  return !domain.empty() && domain.size() <= kMaxDomain && domain.front() != '.' &&
         domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

fs::path fileOf(const fs::path& dir, std::string_view domain) {
  return dir / (std::string(domain) + std::string(kSuffix));
}

// Creates dir and its missing ancestors, private to the user as XDG asks.
bool makeDirs(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// The folder is locked while a writer merges and replaces a file, so that two
// processes writing different keys keep each other's values.
Fd lockDir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) {
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

}  // namespace

bool FilePrefs::Identity::operator==(const Identity& o) const {
  const FileStamp& f = o.file;
  return file.exists == f.exists && file.dev == f.dev && file.ino == f.ino && file.size == f.size &&
         file.mtime.tv_sec == f.mtime.tv_sec && file.mtime.tv_nsec == f.mtime.tv_nsec &&
         ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

fs::path FilePrefs::defaultDir() {
  const fs::path config = Xdg::configHome();
  return config.empty() ? config : config / "kavunaruro";
}

std::optional<FilePrefs> FilePrefs::open(fs::path dir, std::string domain) {
  if (dir.empty() || !validDomain(domain)) return std::nullopt;
  return FilePrefs(std::move(dir), std::move(domain));
}

bool FilePrefs::removeDomain(const fs::path& dir, std::string_view domain) {
  if (dir.empty() || !validDomain(domain)) return false;
  const Fd lock = lockDir(dir);
  // Temporary files left behind by a writer that died go with the domain.
  if (lock) {
    const std::string prefix = "." + std::string(domain) + std::string(kSuffix) + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
        ::unlink(it->path().c_str());
      }
    }
  }
  const fs::path file = fileOf(dir, domain);
  return ::unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

FilePrefs::FilePrefs(fs::path dir, std::string domain)
    : dir_(std::move(dir)), domain_(std::move(domain)), file_(fileOf(dir_, domain_)) {}

void FilePrefs::setWatched(bool watched) {
  watched_ = watched;
  noticed_ = true;
}

bool FilePrefs::trustsLastLook() const {
  // Without seen_ the last look failed (EIO, EACCES), which may pass without
  // anything in the folder changing.
  return watched_ && !noticed_ && watchSeesFile_ && seen_.has_value();
}

int FilePrefs::statFile(struct stat& st) const {
  watchSeesFile_ = false;
  if (!watched_) return ::stat(file_.c_str(), &st);
  if (::lstat(file_.c_str(), &st) != 0) {
    // The watch reports the file's coming as well.
    watchSeesFile_ = true;
    return -1;
  }
  // A link's target, or a file that has other names, can be changed through
  // a folder the watch does not see.
  if (S_ISLNK(st.st_mode)) return ::stat(file_.c_str(), &st);
  watchSeesFile_ = st.st_nlink <= 1;
  return 0;
}

bool FilePrefs::refresh() const {
  if (trustsLastLook()) return readable_;
  noticed_ = false;
  struct stat st {};
  if (statFile(st) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      if (!seen_ || seen_->exists()) adopt({}, Identity{});
      return true;
    }
    // Not even its existence is known (EACCES on the folder, EIO).
    seen_.reset();
    keepInMemory(std::strerror(error));
    return false;
  }
  if (seen_ && *seen_ == Identity::of(st)) return readable_;

  // Identity and text come from the same open file, so a replacement that
  // lands between stat() and the read is caught by the next read.
  FileRead read = readSteadyFile(file_, kMaxFileSize, kReadTries, betweenLooks_);
  switch (read.status) {
    case ReadStatus::whole: adopt(std::move(read.text), Identity::of(read.info)); return true;
    case ReadStatus::missing: adopt({}, Identity{}); return true;
    case ReadStatus::tooLarge:
    case ReadStatus::notRegular:
      // Stays so until the file is replaced: no need to look again before.
      seen_ = Identity::of(read.info);
      break;
    case ReadStatus::failed:
    case ReadStatus::changing:
      // An I/O error or a write in progress may pass: the next read tries
      // again. Until then the last whole read stands, never a part.
      seen_.reset();
      break;
  }
  keepInMemory(describe(read));
  return false;
}

void FilePrefs::adopt(std::string text, const Identity& seen) const {
  if (text != fileText_) ++outsideChanges_;
  fileValues_ = PrefsLines::parse(text);
  fileText_ = std::move(text);
  values_ = fileValues_;
  for (const auto& [key, value] : pending_) values_.insert_or_assign(key, value);
  seen_ = seen;
  readable_ = true;
  if (warned_) log::detail("settings file " + file_.string() + " can be read again");
  warned_ = false;
}

void FilePrefs::keepInMemory(std::string_view reason) const {
  readable_ = false;
  values_ = fileValues_;
  for (const auto& [key, value] : pending_) values_.insert_or_assign(key, value);
  if (warned_) return;
  warned_ = true;
  log::warning("settings file " + file_.string() + " cannot be read (" + std::string(reason) +
               "); it is left as it is and settings changed now are kept in memory only");
}

bool FilePrefs::refreshForRead() const {
  if (!inReadBatch()) return refresh();
  if (!batchRefresh_) batchRefresh_ = refresh();
  return *batchRefresh_;
}

std::optional<Prefs::Value> FilePrefs::stored(std::string_view key) const {
  refreshForRead();
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

void FilePrefs::write(std::string_view key, Value value) {
  writeMany(Dictionary{{std::string(key), value}});
}

void FilePrefs::writeMany(const Dictionary& values) {
  for (const auto& [key, value] : values) pending_.insert_or_assign(key, value);
  const Fd lock = makeDirs(dir_) ? lockDir(dir_) : Fd();
  const int lockError = lock ? 0 : errno;
  // Another writer's change may not have been reported yet: a write that
  // merges with the file always looks at it.
  noticed_ = true;
  const bool readable = refresh();
  for (const auto& [key, value] : values) values_.insert_or_assign(key, value);
  if (!lock) refuseWrite(std::string("cannot be saved (") + std::strerror(lockError) + ")");
  // An unreadable file is not replaced: its values would be lost.
  if (lock && readable && persist()) pending_.clear();
}

void FilePrefs::writeDeferred(const Dictionary& values) {
  for (const auto& [key, value] : values) {
    pending_.insert_or_assign(key, value);
    values_.insert_or_assign(key, value);
  }
}

bool FilePrefs::persistDeferred() {
  if (pending_.empty()) return true;
  writeMany({});
  return pending_.empty();
}

void FilePrefs::refuseWrite(std::string_view reason) {
  if (writeRefused_) return;
  writeRefused_ = true;
  log::warning("settings file " + file_.string() + " " + std::string(reason) +
               "; it is left as it is and settings changed now are kept in memory only");
}

bool FilePrefs::persist() {
  for (int tries = 1;; ++tries) {
    std::string text = PrefsLines::rewrite(fileText_, pending_);
    // A file we could not read back at the next launch is not written.
    if (text.size() > kMaxFileSize) {
      refuseWrite("would grow past 1 MiB");
      return false;
    }
    // A link stays a link: its final target is replaced, from a temporary
    // file beside it, so a linked file kept elsewhere (a dotfile
    // repository) gets the change.
    const std::optional<fs::path> target = linkTarget(file_);
    if (!target) {
      refuseWrite(std::string("is a link that leads to no file (") + std::strerror(errno) + ")");
      return false;
    }
    // Only the file that was read is replaced: an editor's save (a new file
    // renamed over it) made since then is read and merged first. Other
    // writers of ours wait for the folder's lock instead.
    const WriteResult written = replaceFileIfUnchanged(
        *target, text, seen_ ? seen_->file : FileStamp{}, 0600, beforeReplace_);
    if (written.stale) {
      if (tries == kWriteTries) {
        refuseWrite("changes too often to be saved");
        return false;
      }
      noticed_ = true;
      if (!refresh()) return false;
      continue;
    }
    if (!written) {
      refuseWrite(std::string("cannot be saved (") + std::strerror(written.error) + ")");
      return false;
    }
    writeRefused_ = false;
    // Our own file is what we now hold (the folder is locked against our
    // other writers), so it need not be read again; unless another program
    // has saved its own since the rename, which the next read takes.
    fileText_ = std::move(text);
    for (const auto& [key, value] : pending_) fileValues_.insert_or_assign(key, value);
    struct stat st {};
    if (statFile(st) == 0 && written.written.sameFile(st)) {
      seen_ = Identity::of(st);
    } else {
      seen_.reset();
    }
    return true;
  }
}

FilePrefs::Identity FilePrefs::Identity::of(const struct ::stat& st) {
  return {.file = FileStamp::of(st), .ctime = st.st_ctim};
}

}  // namespace kr
