#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

// What runs on this machine, read from /proc: each process's application ID
// (from its cgroup's unit name) and program name (from its command line).

namespace kr {

// Undoes systemd's unit name escaping ("\x2d" for a dash and so on).
std::string unescapeUnit(std::string_view s);

// The real user ID from the "Uid:" line of a /proc/<pid>/status text.
std::optional<unsigned> realUid(std::string_view status);

// The dash-separated fields of the application ID in the name of a systemd
// unit that runs an application, still escaped, the launcher's first; empty
// for any other unit. Launchers that do not escape dashes inside the ID make
// the ID any run of trailing fields.
std::vector<std::string_view> unitIdFields(std::string_view unit);

// The application ID in the name of a systemd unit that runs an application
// (app[-<launcher>]-<ID>[@<random>].service, app[-<launcher>]-<ID>-<random>.scope),
// read as runningIdentifiers reads cgroups; nothing for any other unit.
std::optional<std::string> unitApplicationId(std::string_view unit);

// The last part of a path ("make" for "/usr/bin/make"): how programs are named.
std::string_view baseName(std::string_view path);

// The program that a command line runs (its words, argv[0] first): the base
// name of its first word or, when that is an interpreter (sh, bash,
// python3, perl, node…), the base name of the script it runs, as written.
// Nothing for an interpreter that runs inline code or reads its input: such
// a command names no program of its own.
std::optional<std::string> commandProgram(const std::vector<std::string_view>& args);

// The words of a /proc/<pid>/cmdline text (NUL-separated); a last word cut
// off by a read limit (`truncated`) is left out.
std::vector<std::string_view> commandWords(std::string_view cmdline, bool truncated);

// Identifiers of the user's running applications: the application ID from each
// process's cgroup and its program name, read under `proc`.
std::vector<std::string> runningIdentifiers(const std::filesystem::path& proc = "/proc");

// runningIdentifiers, looked at again and again: each refresh lists the
// processes and reads only those that are new since the last one, so a
// periodic look costs one directory read on a machine where nothing starts.
// A process is read when first seen and once more at the next look: one
// found between its fork and its exec still carries its parent's program.
class RunningIdentifiers {
 public:
  explicit RunningIdentifiers(std::filesystem::path proc = "/proc");
  // Looks again; the identifiers of processes started since the last look
  // that no process seen before and still running carries, sorted.
  std::vector<std::string> refresh();
  // Sorted, each once, as of the last refresh.
  const std::vector<std::string>& identifiers() const { return ids_; }
  // The pids that the last refresh listed for the first time, or found
  // running another program than at the look before, ascending; empty when
  // it saw nothing start.
  const std::vector<long>& started() const { return fresh_; }

 private:
  struct Process {
    long pid = 0;
    std::vector<std::string> ids;
  };
  // The last pid handed out, as /proc/loadavg tells it.
  std::string processCounter();
  // Reads the processes of recent_ again; the pids of those that now run
  // another program, whose identifiers it updates.
  std::vector<long> rereadRecent();

  std::filesystem::path proc_;
  unsigned me_;
  Fd loadavg_;
  std::string counter_;
  // Those of known_ that the last refresh read for the first time.
  std::vector<long> recent_;
  std::vector<Process> known_;  // sorted by pid
  std::vector<std::string> ids_;
  // Reused by each refresh.
  std::vector<bool> seen_;
  std::vector<long> fresh_;
};

}  // namespace kr
