#pragma once

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/atomic_file.h"
#include "engine/prefs.h"

struct stat;

namespace kr {

// One domain of the preferences store, kept in <dir>/<domain>.conf as
// key=value lines (engine/prefs_lines.h). Every write replaces the file
// atomically (temporary file in the same folder, fsync, rename) and changes
// only the lines of the keys written; a failed write keeps the old file and
// the in-memory value, which goes out with the next write that succeeds. A
// missing file reads as empty and malformed lines are skipped. A file that
// exists but cannot be read whole (an I/O error, over 1 MiB, not a regular
// file) is never replaced: the domain then lives in memory, with the values
// last read from the file, and a warning is logged. Writes by other processes
// are picked up on the next read, and a write merges with them instead of
// overwriting them: the file is replaced only while it is the one last read,
// so an editor's save made meanwhile is read and merged before the write.
//
// A read takes the file only when it did not change while it was read, so a
// program rewriting it in place is never caught half done (the last whole
// read stands meanwhile). A write that would make the file bigger than a
// read takes is refused and logged once. A file that is a symbolic link
// stays one: the link's final target is replaced; a link to nothing is not
// written through, with a warning.
//
// A read looks at the file with one stat(). Where something watches the
// folder and tells the store of every change in it (setWatched(),
// mayHaveChanged()), reads look only after such a notice and otherwise cost
// no system call at all.
class FilePrefs final : public Prefs {
 public:
  // The standard store's domain.
  static constexpr std::string_view kAppDomain = "org.kavunaruro.KavunaRuro";

  // $XDG_CONFIG_HOME/kavunaruro, or ~/.config/kavunaruro; empty when no home
  // folder can be found.
  static std::filesystem::path defaultDir();

  // Opens a domain. Returns nothing for an empty dir, or for a domain name that
  // is empty, contains '/' or NUL, starts with '.', or is too long for a file name.
  static std::optional<FilePrefs> open(std::filesystem::path dir, std::string domain);

  // Deletes every persistent value of a domain (removePersistentDomainForName:).
  // True when the domain has no file afterwards.
  static bool removeDomain(const std::filesystem::path& dir, std::string_view domain);

  const std::filesystem::path& file() const { return file_; }

  // Whether a watch on the folder will report every change of the file.
  // Becoming watched counts as a notice: the file may have changed before the
  // watch began. Unwatched (the default), every read looks at the file.
  void setWatched(bool watched);
  // The watch saw something change in the folder: the next read looks.
  void mayHaveChanged() { noticed_ = true; }

  std::uint64_t outsideChanges() const override { return outsideChanges_; }

  // Runs in every read of the file between the read and the second look at
  // it (see readSteadyFile()); tests rewrite the file there as an editor
  // that writes in place would.
  void setBetweenLooks(std::function<void()> hook) { betweenLooks_ = std::move(hook); }
  // Runs in every write between the last look at the file and the rename
  // over it; tests save the file there as an editor would.
  void setBeforeReplace(std::function<void()> hook) { beforeReplace_ = std::move(hook); }

 protected:
  std::optional<Value> stored(std::string_view key) const override;
  void write(std::string_view key, Value value) override;
  void writeMany(const Dictionary& values) override;
  void writeDeferred(const Dictionary& values) override;
  bool persistDeferred() override;
  void batchEnded() override { batchRefresh_.reset(); }

 private:
  // What stat() says about the file; a change means another writer replaced
  // it. The change time also catches a rewrite in place within one tick of
  // the modification time.
  struct Identity {
    FileStamp file;
    timespec ctime{};
    bool exists() const { return file.exists; }
    static Identity of(const struct ::stat& st);
    bool operator==(const Identity& o) const;
  };

  FilePrefs(std::filesystem::path dir, std::string domain);

  // Brings values_ in line with the file (plus unsaved writes). False when the
  // file exists but cannot be read, so a write must not replace it. While
  // watched and told of no change, it answers from what it saw last.
  bool refresh() const;
  // Whether the last look at the file may stand until a notice comes.
  bool trustsLastLook() const;
  // stat() of the file; while watched it also tells whether the watch sees
  // every change of the file (watchSeesFile_).
  int statFile(struct ::stat& st) const;
  // refresh(), or within a read batch what the batch's first refresh found.
  bool refreshForRead() const;
  // Takes text, read whole from the file that stat() described as `seen`.
  void adopt(std::string text, const Identity& seen) const;
  // The file exists but its values are not known: reads see the values last
  // read and this process's writes. Logged once until it can be read again.
  void keepInMemory(std::string_view reason) const;
  // Puts pending_ into the file's text, writes it to a temporary file and
  // renames that over the domain's file (over a link's final target).
  bool persist();
  // A write that is not even tried; logged once until a write succeeds.
  void refuseWrite(std::string_view reason);

  std::filesystem::path dir_;
  std::string domain_;
  std::filesystem::path file_;

  mutable std::string fileText_;              // the file as last read whole or written
  mutable Dictionary fileValues_;             // the values of fileText_
  mutable Dictionary values_;                 // fileValues_ with pending_ on top
  mutable std::optional<Identity> seen_;      // the file as last looked at
  mutable bool readable_ = true;              // whether seen_ could be read whole
  mutable bool warned_ = false;               // the file's unreadability is logged
  mutable std::optional<bool> batchRefresh_;  // the current read batch's refresh
  bool watched_ = false;                      // a watch reports changes of the folder
  mutable bool noticed_ = false;              // a change was reported since the last look
  mutable bool watchSeesFile_ = false;        // the file lives in the watched folder alone
  Dictionary pending_;                        // written here but not yet on disk
  mutable std::uint64_t outsideChanges_ = 0;  // file texts read that differ from ours
  bool writeRefused_ = false;                 // a refused write is logged
  std::function<void()> betweenLooks_;        // see setBetweenLooks()
  std::function<void()> beforeReplace_;       // see setBeforeReplace()
};

}  // namespace kr
