#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <systemd/sd-event.h>

#include "base/fd.h"
#include "engine/file_prefs.h"
#include "linux/bus/bus.h"

namespace kr {

// Watches the settings folder with inotify and tells the store of every
// change there, so that a read looks at the settings file only after
// something changed instead of at every read.
//
// A watch that may have missed a change is never trusted: when the folder
// is deleted, moved or unmounted, when the kernel's event queue overflowed,
// or when the events cannot be read, the store goes back to looking at the
// file at every read. check() watches the folder again once it exists (the
// first write creates it); only while unwatched does that cost a system call.
// A folder on a file system that other machines change (NFS, SMB, FUSE…) is
// never watched: inotify hears only of this machine's changes.
class SettingsWatch {
 public:
  // The store must outlive the watch.
  SettingsWatch(sd_event* loop, FilePrefs& store);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

  // The periodic look: watches the folder again if it was missing or the
  // watch was lost. Does nothing while watched.
  void check();

  bool watching() const { return wd_ >= 0; }

 private:
  static int onReadable(sd_event_source* s, int fd, std::uint32_t revents, void* self);
  void watch();
  // Reads every queued event; false when the descriptor failed.
  bool drain();
  // The watch can no longer be trusted; `added` when the kernel still has it.
  void lose(bool added);
  // Nothing more will be watched in this run: for a reason that is no fault
  // (told as a detail), or because a call failed with `r` (a warning).
  void giveUp(const std::string& reason);
  void fail(int r);
  void stop();

  FilePrefs& store_;
  std::filesystem::path dir_;
  std::string name_;  // the settings file's name in dir_
  Fd inotify_;
  EventSource source_;
  int wd_ = -1;
  bool retry_ = true;  // whether check() may try again
};

}  // namespace kr
