#include "linux/watch/application_folders.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/log.h"
#include "linux/os/inotify_events.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// The work of one turn, and of the first share that keep() reads at once:
// about a millisecond, and enough for the few hundred entries of a usual
// system. Units as CatalogueReading counts them.
constexpr std::size_t kShare = 128;
constexpr std::size_t kFirstShare = 1024;

// An entry installed, removed, renamed or rewritten, a subfolder made or
// removed, or the folder itself gone.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                        IN_EXCL_UNLINK;
// In the parent of a missing folder only its coming matters.
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

ApplicationFolders::ApplicationFolders(sd_event* loop, Read read)
    : loop_(loop), read_(std::move(read)) {}

// The watches end with their descriptor.
ApplicationFolders::~ApplicationFolders() = default;

void ApplicationFolders::keep() {
  if (kept_) return;
  kept_ = true;
  begin();
  if (!share(kFirstShare)) {
    if (const int r = sd_event_source_set_enabled(step_.get(), SD_EVENT_ONESHOT); r < 0)
      unwatched(r, "cannot read the installed applications");
  }
}

void ApplicationFolders::begin() {
  reading_.emplace(applicationFolders());
  parents_.clear();
  changes_.reset();
  inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_) {
    unwatched(-errno, "cannot follow the applications folders");
  } else {
    sd_event_source* s = nullptr;
    if (const int r = sd_event_add_io(loop_, &s, inotify_.get(), EPOLLIN,
                                      &ApplicationFolders::onChange, this);
        r < 0) {
      unwatched(r, "cannot follow the applications folders");
      inotify_ = Fd();
    } else {
      changes_.reset(s);
    }
  }
  // A folder that is not there yet is followed through its parent; one
  // that is there, as the reading enters it, before its entries are read.
  for (const fs::path& folder : applicationFolders()) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) watch(folder.parent_path(), folder.filename().string());
  }
  watchEntered();
  if (!step_) {
    sd_event_source* s = nullptr;
    if (const int r = sd_event_add_defer(loop_, &s, &ApplicationFolders::onStep, this); r < 0) {
      unwatched(r, "cannot read the installed applications");
      return;
    }
    step_.reset(s);
    // The loop's other work goes first: a share waits until nothing else is
    // ready.
    (void)sd_event_source_set_priority(s, SD_EVENT_PRIORITY_IDLE);
  }
  (void)sd_event_source_set_enabled(step_.get(), SD_EVENT_OFF);
}

bool ApplicationFolders::share(std::size_t budget) {
  const bool done = reading_->step(budget);
  watchEntered();
  if (!done) return false;
  catalogue_ = reading_->take();
  reading_.reset();
  ready_ = true;
  if (std::exchange(again_, false)) {
    begin();
    (void)sd_event_source_set_enabled(step_.get(), SD_EVENT_ONESHOT);
  }
  return true;
}

void ApplicationFolders::watchEntered() {
  if (!reading_) return;
  for (const fs::path& folder : reading_->takeEntered()) watch(folder, std::nullopt);
}

void ApplicationFolders::watch(const fs::path& folder, std::optional<std::string> only) {
  if (!inotify_) return;
  const int wd =
      ::inotify_add_watch(inotify_.get(), folder.c_str(), only ? kParentEvents : kFolderEvents);
  if (wd < 0) {
    // Gone meanwhile: its parent's watch tells of that. Out of watches (or
    // not allowed): changes there are missed until the next reading.
    if (errno != ENOENT && errno != ENOTDIR)
      unwatched(-errno, "cannot follow an applications folder");
    return;
  }
  if (only) parents_[wd] = std::move(*only);
}

void ApplicationFolders::unwatched(int r, const char* what) {
  if (!warned_) log::warning(r, what);
  warned_ = true;
}

void ApplicationFolders::changed() {
  if (reading_) {
    again_ = true;
    return;
  }
  begin();
  (void)sd_event_source_set_enabled(step_.get(), SD_EVENT_ONESHOT);
}

// One read of the queue a turn; the rest waits for the next.
bool ApplicationFolders::drain() {
  char buffer[4096];
  ssize_t n = 0;
  do n = ::read(inotify_.get(), buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  bool relevant = false;
  forEachInotifyEvent(buffer, n, [this, &relevant](const inotify_event& event, const char* name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      relevant = true;
    } else if ((event.mask & IN_IGNORED) != 0) {
      // A watch ended; what ended it was told.
    } else {
      const auto parent = parents_.find(event.wd);
      relevant = relevant || parent == parents_.end() || std::string_view(name) == parent->second;
    }
  });
  return relevant;
}

int ApplicationFolders::onChange(sd_event_source*, int, std::uint32_t, void* self) {
  auto* f = static_cast<ApplicationFolders*>(self);
  // Changed later, once the events are read: a reading replaces the watches.
  if (f->drain()) f->changed();
  return 0;
}

int ApplicationFolders::onStep(sd_event_source*, void* self) {
  auto* f = static_cast<ApplicationFolders*>(self);
  if (std::exchange(f->toTell_, false)) {
    // A reading begun again meanwhile goes on at the next turn.
    if (f->reading_) (void)sd_event_source_set_enabled(f->step_.get(), SD_EVENT_ONESHOT);
    if (f->read_) f->read_();
    return 0;
  }
  if (!f->reading_) return 0;
  f->toTell_ = f->share(kShare);
  (void)sd_event_source_set_enabled(f->step_.get(), SD_EVENT_ONESHOT);
  return 0;
}

}  // namespace kr
