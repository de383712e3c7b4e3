#include "linux/watch/application_watch.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/epoll.h>
#include <unistd.h>

#include "base/log.h"
#include "linux/os/process_fd.h"
#include "services/application_processes.h"

namespace kr {
namespace {

// A launcher puts the process into its unit right after the unit appears.
constexpr std::uint64_t kUnitSettleUsec = 1'000'000;

}  // namespace

ApplicationWatch::ApplicationWatch(sd_event* loop, Handlers handlers, std::filesystem::path proc)
    : loop_(loop),
      handlers_(std::move(handlers)),
      proc_(std::move(proc)),
      me_(::getuid()),
      folders_(loop, [this] { catalogueRead(); }) {}

std::uint64_t ApplicationWatch::keyOf(const std::string& id) {
  const auto it = keys_.find(id);
  if (it != keys_.end()) return it->second;
  return keys_.emplace(id, nextKey_++).first->second;
}

void ApplicationWatch::follow(const std::vector<std::string>& ids) {
  if (ids == listed_) return;
  listed_ = ids;
  if (!listed_.empty()) folders_.keep();
  refollow();
}

void ApplicationWatch::catalogueRead() {
  // Entries installed or removed since the last reading are taken up here.
  if (!listed_.empty() && installedChanged()) refollow();
  if (handlers_.installed) handlers_.installed();
}

bool ApplicationWatch::installedChanged() const {
  for (const std::string& id : listed_) {
    const ApplicationEntry* entry = folders_.catalogue().find(id);
    const auto f = followed_.find(id);
    if ((entry != nullptr) != (f != followed_.end()) || (entry && entry->name != f->second.name))
      return true;
  }
  return false;
}

void ApplicationWatch::refollow() {
  std::map<std::string, Followed, std::less<>> next;
  for (const std::string& id : listed_) {
    const ApplicationEntry* entry = folders_.catalogue().find(id);
    if (!entry) continue;
    Followed f{.id = id, .name = entry->name, .key = keyOf(id)};
    next.emplace(id, std::move(f));
  }
  // Applications no longer followed end, and so do their processes' watches;
  // those still followed keep what they had.
  std::vector<SourceKey> gone;
  for (auto& [id, f] : followed_) {
    const auto kept = next.find(id);
    if (kept == next.end()) {
      if (f.processes > 0) gone.push_back({SourceKind::application, f.key});
    } else {
      kept->second.processes = f.processes;
      if (kept->second.name != f.name && f.processes > 0 && handlers_.active)
        handlers_.active({SourceKind::application, f.key}, kept->second.name);
    }
  }
  followed_ = std::move(next);
  for (auto it = processes_.begin(); it != processes_.end();) {
    Process& p = it->second;
    std::erase_if(p.ids, [this](const std::string& id) { return !followed_.count(id); });
    it = p.ids.empty() ? processes_.erase(it) : std::next(it);
  }
  for (const SourceKey key : gone)
    if (handlers_.ended) handlers_.ended(key);
  // The processes of the newly listed that run already.
  if (!followed_.empty()) look(listProcesses(proc_));
}

void ApplicationWatch::started(const std::vector<long>& pids) {
  if (followed_.empty()) return;
  look(pids);
}

bool ApplicationWatch::follows(std::string_view unit) const {
  if (followed_.empty()) return false;
  for (const std::string& id : unitIdCandidates(unit))
    if (followed_.count(id)) return true;
  return false;
}

void ApplicationWatch::unitAppeared(std::string_view unit) {
  if (unitSettled_ || !follows(unit) || !handlers_.lookForStarts) return;
  sd_event_source* s = nullptr;
  // Without the timer the periodic check finds its processes, only later.
  if (const int r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, kUnitSettleUsec, 0,
                                               &ApplicationWatch::onUnitSettled, this);
      r < 0)
    log::warning(r, "cannot schedule a look for the processes of a started application");
  else
    unitSettled_.reset(s);
}

int ApplicationWatch::onUnitSettled(sd_event_source*, std::uint64_t, void* self) {
  auto* w = static_cast<ApplicationWatch*>(self);
  w->unitSettled_.reset();
  w->handlers_.lookForStarts();
  return 0;
}

bool ApplicationWatch::running(const std::string& id) const {
  const auto it = followed_.find(id);
  return it != followed_.end() && it->second.processes > 0;
}

std::vector<std::string> ApplicationWatch::followedOwners(const ProcessFacts& facts) const {
  std::vector<std::string> ids;
  for (const ApplicationEntry* entry : folders_.catalogue().owners(facts))
    if (followed_.count(entry->id)) ids.push_back(entry->id);
  return ids;
}

void ApplicationWatch::look(const std::vector<long>& pids) {
  for (const long pid : pids) {
    if (processes_.count(pid)) continue;
    const std::optional<ProcessFacts> facts = readProcessFacts(proc_, pid, me_);
    if (facts && !followedOwners(*facts).empty()) take(pid, *facts);
  }
}

void ApplicationWatch::take(long pid, const ProcessFacts& seen) {
  Fd pidfd = openProcess(static_cast<pid_t>(pid));
  // One that ended meanwhile, a zombie not yet reaped, would only flicker.
  if (!pidfd && errno != ESRCH) cannotFollow(-errno);
  if (!pidfd || hasEnded(pidfd)) return;
  // The pid may have been handed to another process between the look and
  // the pidfd: what the pidfd holds is read again, and it must still live
  // after that read for the read to be its own.
  const std::optional<ProcessFacts> facts = readProcessFacts(proc_, pid, me_);
  if (!facts || facts->unit != seen.unit || facts->exe != seen.exe) return;
  std::vector<std::string> ids = followedOwners(*facts);
  if (ids.empty()) return;
  sd_event_source* s = nullptr;
  if (const int r =
          sd_event_add_io(loop_, &s, pidfd.get(), EPOLLIN, &ApplicationWatch::onExit, this);
      r < 0) {
    cannotFollow(r);
    return;
  }
  exitUnfollowed_ = false;
  Process p{.pid = pid, .pidfd = std::move(pidfd), .exit = EventSource(s), .ids = std::move(ids)};
  // Its end may already be pending: then the io source reports it at once.
  std::vector<std::pair<SourceKey, std::string>> turned;
  for (const std::string& id : p.ids) {
    Followed& f = followed_.find(id)->second;
    if (f.processes++ == 0) turned.emplace_back(SourceKey{SourceKind::application, f.key}, f.name);
  }
  processes_.emplace(pid, std::move(p));
  for (const auto& [key, label] : turned)
    if (handlers_.active) handlers_.active(key, label);
}

void ApplicationWatch::cannotFollow(int r) {
  if (!exitUnfollowed_) log::warning(r, "cannot follow the end of an application's process");
  exitUnfollowed_ = true;
}

void ApplicationWatch::drop(std::map<long, Process>::iterator it) {
  std::vector<SourceKey> ended;
  for (const std::string& id : it->second.ids) {
    const auto f = followed_.find(id);
    if (f != followed_.end() && --f->second.processes == 0)
      ended.push_back({SourceKind::application, f->second.key});
  }
  processes_.erase(it);
  for (const SourceKey key : ended)
    if (handlers_.ended) handlers_.ended(key);
}

int ApplicationWatch::onExit(sd_event_source*, int fd, std::uint32_t, void* self) {
  auto* w = static_cast<ApplicationWatch*>(self);
  for (auto it = w->processes_.begin(); it != w->processes_.end(); ++it) {
    if (it->second.pidfd.get() != fd) continue;
    // The last process known of an application: one started since the last
    // look may carry it on, so look before telling it ended. Found ones join
    // the map; `it` stays valid.
    bool last = false;
    for (const std::string& id : it->second.ids) {
      const auto f = w->followed_.find(id);
      last = last || (f != w->followed_.end() && f->second.processes == 1);
    }
    if (last && w->handlers_.lookForStarts) w->handlers_.lookForStarts();
    w->drop(it);
    break;
  }
  return 0;
}

std::vector<KnownApplication> ApplicationWatch::applications(
    const std::vector<std::string>& listed) {
  // The first look reads the entries; a catalogue too large for its first
  // share tells installed() when it is complete.
  folders_.keep();
  const ApplicationCatalogue& catalogue = folders_.catalogue();
  std::vector<std::string> runningIds;
  for (const long pid : listProcesses(proc_)) {
    const std::optional<ProcessFacts> facts = readProcessFacts(proc_, pid, me_);
    if (!facts) continue;
    for (const ApplicationEntry* entry : catalogue.owners(*facts)) runningIds.push_back(entry->id);
  }
  std::sort(runningIds.begin(), runningIds.end());
  runningIds.erase(std::unique(runningIds.begin(), runningIds.end()), runningIds.end());
  const auto runs = [&runningIds](const std::string& id) {
    return std::binary_search(runningIds.begin(), runningIds.end(), id);
  };
  std::vector<KnownApplication> out;
  for (const std::string& id : listed) {
    if (const ApplicationEntry* entry = catalogue.find(id))
      out.push_back({.id = id, .name = entry->name, .running = runs(id) || running(id)});
  }
  for (const std::string& id : runningIds) {
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
    out.push_back({.id = id, .name = catalogue.find(id)->name, .running = true});
  }
  return out;
}

}  // namespace kr
