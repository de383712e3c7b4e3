#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-event.h>

#include "app/applications.h"
#include "app/automatic.h"
#include "base/fd.h"
#include "linux/bus/bus.h"
#include "linux/watch/application_folders.h"
#include "services/application_catalogue.h"

namespace kr {

// Follows the applications of the whileApps setting: each one that runs is
// one source of automatic sessions, active from when a process of it is
// seen until its last process ends.
//
// Starts are handed in (started()) by whoever sees new processes: the
// launch watch's look at the periodic check, or a unit of the application
// that appeared. Ends come from each process's pidfd on the loop, so an
// application that runs costs nothing between its events.
//
// The installed entries are read in shares between the loop's other work
// from the first time they are needed (a list to follow, or the menu), and
// kept current from then on by watching the applications folders; with
// nothing listed and the menu never opened, nothing is read or watched.
class ApplicationWatch {
 public:
  struct Handlers {
    std::function<void(SourceKey key, const std::string& label)> active;
    std::function<void(SourceKey key)> ended;
    // Looks for the processes started since the last look and hands them
    // to started(): asked for a moment after a unit of a followed
    // application appeared, when its process has moved into it.
    std::function<void()> lookForStarts;
    // The installed applications were read anew: what applications()
    // answers may have changed.
    std::function<void()> installed;
  };

  ApplicationWatch(sd_event* loop, Handlers handlers, std::filesystem::path proc = "/proc");
  ApplicationWatch(const ApplicationWatch&) = delete;
  ApplicationWatch& operator=(const ApplicationWatch&) = delete;

  // The applications to follow (entry ids). A list like the last one costs
  // nothing; a changed one looks through the running processes for the
  // ones newly listed (for those the catalogue names once it is read).
  void follow(const std::vector<std::string>& ids);

  // Processes that started since the last report (pids, ascending).
  void started(const std::vector<long>& pids);

  // Whether a unit may run a followed application.
  bool follows(std::string_view unit) const;
  // A unit appeared: one of a followed application has its processes
  // looked for shortly.
  void unitAppeared(std::string_view unit);

  // For the menu: every listed id that names an installed application, in
  // listed order, then every other application that runs now; as far as
  // the installed entries are read.
  std::vector<KnownApplication> applications(const std::vector<std::string>& listed);

  // Whether a process of the followed application `id` runs, as followed.
  bool running(const std::string& id) const;

 private:
  struct Process {
    long pid = 0;
    Fd pidfd;
    EventSource exit;
    std::vector<std::string> ids;  // the followed applications it belongs to
  };
  struct Followed {
    std::string id;
    std::string name;
    std::uint64_t key = 0;
    int processes = 0;
  };

  static int onExit(sd_event_source* s, int fd, std::uint32_t revents, void* self);
  static int onUnitSettled(sd_event_source* s, std::uint64_t usec, void* self);
  // Follows the listed applications as the catalogue has them.
  void refollow();
  bool installedChanged() const;
  void catalogueRead();
  void look(const std::vector<long>& pids);
  void take(long pid, const ProcessFacts& facts);
  // Told once until the end of a process can be followed again.
  void cannotFollow(int r);
  void drop(std::map<long, Process>::iterator it);
  std::vector<std::string> followedOwners(const ProcessFacts& facts) const;
  std::uint64_t keyOf(const std::string& id);

  sd_event* loop_;
  Handlers handlers_;
  std::filesystem::path proc_;
  unsigned me_;
  std::vector<std::string> listed_;
  ApplicationFolders folders_;
  std::map<std::string, Followed, std::less<>> followed_;  // the listed ids that are installed
  std::map<long, Process> processes_;
  // One number per application for the life of the watch.
  std::map<std::string, std::uint64_t, std::less<>> keys_;
  std::uint64_t nextKey_ = 1;
  EventSource unitSettled_;
  // A process whose end cannot be followed is looked at again at every
  // look: its failure is told once until one can be followed again.
  bool exitUnfollowed_ = false;
};

}  // namespace kr
