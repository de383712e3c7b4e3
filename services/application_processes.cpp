/*
 * Reads what owners() needs from a proc folder: listProcesses() gives the pids, and
 * readProcessFacts() turns one pid into facts through processFacts(). A process may end between
 * the two calls, or between two reads.
 */
#include "services/application_processes.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include "base/dir.h"
#include "base/read_file.h"
#include "services/running_programs.h"

namespace kr {
std::optional<ProcessFacts> readProcessFacts(const std::filesystem::path& proc, long pid,
                                             unsigned me) {
  const std::filesystem::path base = proc / std::to_string(pid);
  const FileRead status = readRegularFile(base / "status", 4096);
  // A status text longer than the bound is accepted, as realUid() works on the part that was read.
  if (status.status != ReadStatus::whole && status.status != ReadStatus::tooLarge)
    return std::nullopt;
  // Settled before the other files are opened, so nothing more is read of another user's process.
  if (realUid(status.text) != me) return std::nullopt;
  FileRead cgroup = readRegularFile(base / "cgroup", 8192);
  if (cgroup.status == ReadStatus::tooLarge) {
    // A line cut off by the bound would give a wrong unit.
    const auto nl = cgroup.text.rfind('\n');
    cgroup.text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  char exe[PATH_MAX];
  // readlink() adds no terminating zero, so its result is the only length there is. On failure it
  // is -1, and the target is taken as empty.
  const ssize_t n = ::readlink((base / "exe").c_str(), exe, sizeof exe);
  const std::string_view exeTarget(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
  const FileRead cmdline = readRegularFile(base / "cmdline", 8192);
  const bool truncated = cmdline.status == ReadStatus::tooLarge;
  return processFacts(cgroup.text, exeTarget, cmdline.text, truncated);
}

std::vector<long> listProcesses(const std::filesystem::path& proc) {
  std::vector<long> pids;
  const Dir dir(::opendir(proc.c_str()));
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Only names made wholly of digits are processes; "self" and "meminfo" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pids.push_back(std::strtol(entry->d_name, nullptr, 10));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace kr
