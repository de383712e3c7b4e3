#include "engine/file_prefs.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/xdg_paths.h"

namespace kr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".conf";
// Temporary files are ".<domain>.conf.XXXXXX"; a domain never starts with '.',
// so they can never be mistaken for a domain's file.
constexpr std::size_t kMaxDomain = NAME_MAX - 1 - kSuffix.size() - 7;
// Our files hold a dozen short lines; anything this big is not ours.
constexpr off_t kMaxFileSize = 1 << 20;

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
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keys are the caller's: '%', '=', line breaks and NUL are written as %XX so
// that any key fits on one key=value line.
bool needsEscape(char c) { return c == '%' || c == '=' || c == '\n' || c == '\r' || c == '\0'; }

void appendKey(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : key) {
    if (needsEscape(c)) {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
}

std::optional<std::string> decodeKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      key += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const char* first = text.data() + i + 1;
    const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
    if (ec != std::errc() || end != first + 2) return std::nullopt;
    key += static_cast<char>(value);
    i += 2;
  }
  return key;
}

// Doubles always carry a '.', an exponent, "inf" or "nan", so they never read
// back as integers; shortest round-trip digits keep them bit-exact.
void appendValue(std::string& out, const Prefs::Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
    return;
  }
  char buf[64];
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, r.ptr);
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value));
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  if (text.find_first_of(".en") == std::string_view::npos) out += ".0";
}

std::optional<Prefs::Value> parseValue(std::string_view text) {
  if (text == "true") return Prefs::Value(true);
  if (text == "false") return Prefs::Value(false);
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.find_first_of(".eEnN") != std::string_view::npos) {
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last) return std::nullopt;
    return Prefs::Value(d);
  }
  std::int64_t i = 0;
  const auto [end, ec] = std::from_chars(first, last, i);
  if (ec != std::errc() || end != last) return std::nullopt;
  return Prefs::Value(i);
}

// Malformed lines are skipped; the rest still count.
Prefs::Dictionary parse(std::string_view text) {
  Prefs::Dictionary values;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = decodeKey(line.substr(0, eq));
    auto value = parseValue(line.substr(eq + 1));
    if (key && value) values.insert_or_assign(std::move(*key), *value);
  }
  return values;
}

std::string serialize(const Prefs::Dictionary& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    appendKey(out, key);
    out += '=';
    appendValue(out, value);
    out += '\n';
  }
  return out;
}

bool readAll(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFileSize)) {
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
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
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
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

bool FilePrefs::refresh() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (missing && seen_ && !seen_->exists) return true;
    values_ = pending_;
    seen_.reset();
    if (missing) seen_ = Identity{};
    return missing;
  }
  if (seen_ && *seen_ == Identity::of(st)) return true;

  Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  // Identity and text come from the same open file, so a replacement that
  // lands between stat() and open() is caught by the next read.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    values_ = pending_;
    seen_.reset();
    return false;
  }
  if (st.st_size <= kMaxFileSize && readAll(fd.get(), text)) {
    values_ = parse(text);
  } else {
    values_.clear();  // not a file of ours: reads as empty
  }
  for (const auto& [key, value] : pending_) values_.insert_or_assign(key, value);
  seen_ = Identity::of(st);
  return true;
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
  const bool readable = refresh();
  for (const auto& [key, value] : values) values_.insert_or_assign(key, value);
  // An unreadable file is not replaced: its values would be lost.
  if (lock && readable && persist()) pending_.clear();
}

bool FilePrefs::persist() {
  if (!writeFileAtomically(file_, serialize(values_), 0600)) return false;
  // Our own file is what we now hold (the folder is locked against our other
  // writers), so it need not be parsed again.
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) {
    seen_ = Identity::of(st);
  } else {
    seen_.reset();
  }
  return true;
}

FilePrefs::Identity FilePrefs::Identity::of(const struct ::stat& st) {
  Identity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

}  // namespace kr
