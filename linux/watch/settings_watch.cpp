#include "linux/watch/settings_watch.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>

#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "base/log.h"
#include "linux/os/inotify_events.h"

namespace kr {
namespace {

// Every change that can alter what stat() says of the file or whether it
// exists, and the end of the folder itself.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

// After any of these the watch is gone, or (moved) watches a folder that is
// no longer at the settings folder's path.
constexpr std::uint32_t kWatchEnds = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// Cluster and FUSE file systems that linux/magic.h does not name.
constexpr std::uint32_t kGfs2Magic = 0x01161970;
constexpr std::uint32_t kLustreMagic = 0x0BD00BD0;
constexpr std::uint32_t kGpfsMagic = 0x47504653;

// File systems whose files other machines (or a FUSE daemon) change without
// this kernel seeing it, so without an inotify event.
bool changedElsewhere(const struct statfs& fs) {
  constexpr std::uint32_t kTypes[] = {
      NFS_SUPER_MAGIC, SMB_SUPER_MAGIC,   CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, FUSE_SUPER_MAGIC,
      AFS_SUPER_MAGIC, AFS_FS_MAGIC,      CODA_SUPER_MAGIC, CEPH_SUPER_MAGIC, V9FS_MAGIC,
      NCP_SUPER_MAGIC, OCFS2_SUPER_MAGIC, kGfs2Magic,       kLustreMagic,     kGpfsMagic,
  };
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace

SettingsWatch::SettingsWatch(sd_event* loop, FilePrefs& store)
    : store_(store),
      dir_(store.file().parent_path()),
      name_(store.file().filename()),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!inotify_) {
    fail(-errno);
    return;
  }
  sd_event_source* s = nullptr;
  if (const int r =
          sd_event_add_io(loop, &s, inotify_.get(), EPOLLIN, &SettingsWatch::onReadable, this);
      r < 0) {
    fail(r);
    return;
  }
  source_.reset(s);
  // A change is told to the store before any other event of the same loop
  // iteration reads it; a watch that may tell it too late is worse than none.
  if (const int r = sd_event_source_set_priority(s, SD_EVENT_PRIORITY_IMPORTANT); r < 0) {
    fail(r);
    return;
  }
  watch();
}

SettingsWatch::~SettingsWatch() { store_.setWatched(false); }

void SettingsWatch::check() {
  if (retry_ && wd_ < 0) watch();
}

void SettingsWatch::watch() {
  const int wd = ::inotify_add_watch(inotify_.get(), dir_.c_str(), kMask);
  if (wd < 0) {
    const int error = errno;
    // Not there yet (the first run) or replaced by a file: the store's next
    // write makes the folder, and a later check() watches it.
    if (error != ENOENT && error != ENOTDIR) fail(-error);
    return;
  }
  struct statfs fs {};
  if (::statfs(dir_.c_str(), &fs) != 0) {
    // Gone again at once: the next check() tries again.
    ::inotify_rm_watch(inotify_.get(), wd);
    return;
  }
  if (changedElsewhere(fs)) {
    giveUp("other machines may change it");
    return;
  }
  wd_ = wd;
  store_.setWatched(true);
}

int SettingsWatch::onReadable(sd_event_source*, int, std::uint32_t revents, void* self) {
  auto& w = *static_cast<SettingsWatch*>(self);
  if ((revents & (EPOLLERR | EPOLLHUP)) != 0 || !w.drain()) w.giveUp("its events cannot be read");
  return 0;
}

bool SettingsWatch::drain() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    forEachInotifyEvent(buffer, n, [this](const inotify_event& event, const char* name) {
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // The lost events may have told of the folder's end.
        lose(true);
      } else if (wd_ < 0 || event.wd != wd_) {
        // An earlier watch's last words.
      } else if ((event.mask & kWatchEnds) != 0) {
        lose((event.mask & IN_IGNORED) == 0);
      } else if (event.len == 0 || std::string_view(name) == name_) {
        // The settings file, or the folder itself (its permissions, say).
        store_.mayHaveChanged();
      }
    });
  }
}

void SettingsWatch::lose(bool added) {
  if (wd_ < 0) return;
  if (added) ::inotify_rm_watch(inotify_.get(), wd_);
  wd_ = -1;
  store_.setWatched(false);
  log::detail("settings folder " + dir_.string() +
              " is no longer watched; its file is looked at at every read until it is again");
}

void SettingsWatch::fail(int r) {
  stop();
  // Its file is looked at at every read instead.
  log::warning(r, "cannot watch the settings folder " + dir_.string());
}

void SettingsWatch::giveUp(const std::string& reason) {
  stop();
  log::detail("settings folder " + dir_.string() + " is not watched (" + reason +
              "); its file is looked at at every read");
}

void SettingsWatch::stop() {
  source_.reset();
  inotify_.reset();
  wd_ = -1;
  retry_ = false;
  store_.setWatched(false);
}

}  // namespace kr
