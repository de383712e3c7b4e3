#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace kr {

// How a read of a whole file came out.
enum class ReadStatus {
  whole,       // the file was read to its end
  missing,     // there is no file at the path (or a path component is no folder)
  tooLarge,    // a regular file longer than the limit
  notRegular,  // a folder, FIFO, socket or device: never read
  failed,      // it could not be opened or read (EIO, EACCES, …)
  changing,    // another program changed it during every read tried
};

struct FileRead {
  ReadStatus status = ReadStatus::missing;
  // whole: the file; tooLarge: its first `limit` bytes; otherwise empty.
  std::string text;
  // What fstat() said about the opened file: valid for whole, tooLarge and
  // notRegular, so a caller can tell later whether the file was replaced.
  struct ::stat info {};
  // The errno of a failure (failed, missing).
  int error = 0;

  bool ok() const { return status == ReadStatus::whole; }
  // The file exists but its contents are not known whole.
  bool unreadable() const { return status != ReadStatus::whole && status != ReadStatus::missing; }
};

// Reads a regular file of at most `limit` bytes without ever blocking on what
// is not a regular file: the file is opened non-blocking (a FIFO with no
// writer does not hold the caller), checked with fstat() and read with EINTR
// retried. Files of /proc, which report a size of 0, are read to their end.
FileRead readRegularFile(const std::filesystem::path& file, std::size_t limit);

// Like readRegularFile, but takes a read only when the file did not change
// during it: the open file's size, change time and inode are the same before
// and after the read, and the path still names that file. A program that
// rewrites the file in place (truncates it, then writes) would otherwise be
// caught half done. Reads again up to `tries` times in all, without waiting;
// then `changing`, with no text. `betweenLooks`, when given, runs after each
// read and before the second look (tests change the file there).
FileRead readSteadyFile(const std::filesystem::path& file, std::size_t limit, int tries,
                        const std::function<void()>& betweenLooks = {});

// A short English reason for a status, for the log.
const char* describe(const FileRead& read);

// The whole file when it is a regular file of at most `limit` bytes, else nothing.
std::optional<std::string> readFile(const std::filesystem::path& file,
                                    std::size_t limit = std::size_t{1} << 20);

}  // namespace kr
