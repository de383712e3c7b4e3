#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace kr {

// The file that `file` finally names: `file` itself unless it is a symbolic
// link, else the end of its chain of links (a relative link counts from the
// link's own folder). A missing `file` is named by itself. Nothing, with
// errno set, for a link whose chain ends at nothing (ENOENT), is too long
// (ELOOP) or cannot be read.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& file);

// The file a writer read, as stat() told it: device and inode, size and
// modification time. A save by another program (a new file renamed over
// it, or a rewrite in place) changes one of them. `exists` false: no file.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  static FileStamp of(const struct ::stat& st);
  bool matches(const struct ::stat& st) const;
  // Whether st is the same file, whatever happened to it since.
  bool sameFile(const struct ::stat& st) const;
};

// Replaces `file` with `content` so that readers see either the old or the
// new file, never a part, also after a crash or on a full disk: a temporary
// file in the same folder is written, synced and renamed over it. Creates
// missing parent folders. On failure the old file
// stays and the temporary file is removed.
//
// The result is true when the file was replaced; else `error` says why (an
// errno value), for a warning that names the cause.
struct [[nodiscard]] WriteResult {
  int error = 0;
  // replaceFileIfUnchanged(): the file was not the one expected, and was
  // left as it is.
  bool stale = false;
  // The file written, when it was: a later stat() that finds another file
  // there sees another program's save.
  FileStamp written{};
  explicit operator bool() const { return error == 0 && !stale; }
};
WriteResult writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                mode_t mode = 0644);

// Like writeFileAtomically, but replaces `file` only while it is still the
// file that `expected` describes, so that a save another program made after
// the caller read the file is never overwritten: the result is then
// `stale`, the file stays as that program left it, and the caller reads it
// again, merges and writes again. `file` must not be a symbolic link (pass
// linkTarget()).
//
// The file is looked at just before the rename, and again after it: where
// the file system can swap two names (renameat2 RENAME_EXCHANGE), the new
// file and the old swap places, and an old one that is not the one expected
// is swapped back at once. Elsewhere a plain rename follows the first look.
// `beforeRename`, when given, runs between the first look and the rename
// (tests save the file there).
WriteResult replaceFileIfUnchanged(const std::filesystem::path& file, std::string_view content,
                                   const FileStamp& expected, mode_t mode,
                                   const std::function<void()>& beforeRename = {});

}  // namespace kr
