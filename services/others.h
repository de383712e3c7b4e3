#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace kr::Others {

// Application identifier (matched exactly) -> display name of a rival keep-awake app.
const std::map<std::string, std::string>& known();

// Display names of the known apps among ids: each once, sorted by code points.
std::vector<std::string> names(const std::vector<std::string>& ids);

// The application ID in the name of a systemd unit that runs an application
// (app[-<launcher>]-<ID>[@<random>].service, app[-<launcher>]-<ID>-<random>.scope),
// read as runningIdentifiers reads cgroups; nothing for any other unit.
std::optional<std::string> unitApplicationId(std::string_view unit);

// Identifiers of the user's running applications: the application ID from each
// process's cgroup and its program name, read under `proc`.
std::vector<std::string> runningIdentifiers(const std::filesystem::path& proc = "/proc");

// names(runningIdentifiers()).
std::vector<std::string> running();

// runningIdentifiers, looked at again and again: each refresh lists the
// processes and reads only those that are new since the last one, so a
// periodic look costs one directory read on a machine where nothing starts.
// A process is read once, as it was then.
class RunningIdentifiers {
 public:
  explicit RunningIdentifiers(std::filesystem::path proc = "/proc");
  // Looks again; the identifiers of processes started since the last look
  // that no process seen before and still running carries, sorted.
  std::vector<std::string> refresh();
  // Sorted, each once, as of the last refresh.
  const std::vector<std::string>& identifiers() const { return ids_; }

 private:
  struct Process {
    long pid = 0;
    std::vector<std::string> ids;
  };
  // The last pid handed out, as /proc/loadavg tells it.
  std::string processCounter();

  std::filesystem::path proc_;
  unsigned me_;
  Fd loadavg_;
  std::string counter_;
  std::vector<Process> known_;  // sorted by pid
  std::vector<std::string> ids_;
  // Reused by each refresh.
  std::vector<bool> seen_;
  std::vector<long> fresh_;
};

}  // namespace kr::Others
