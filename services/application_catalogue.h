#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// An application of the menu: a visible desktop entry.
struct ApplicationEntry {
  std::string id;    // the file's path under its folder, "/" as "-", without ".desktop"
  std::string name;  // Name[ja], else Name
  std::vector<std::string> programs;  // the names its processes go by (entryPrograms)
};

// What a process shows of the application it belongs to.
struct ProcessFacts {
  std::string unit;     // the deepest app-* unit of its cgroup, empty without one
  std::string exe;      // the base name of its executable
  std::string program;  // commandProgram of its command line, empty without
};

// Facts from the texts of /proc/<pid>/cgroup, the target of /proc/<pid>/exe
// and /proc/<pid>/cmdline (`truncated`: cut off by a read limit).
ProcessFacts processFacts(std::string_view cgroup, std::string_view exeTarget,
                          std::string_view cmdline, bool truncated);

// The entry ids that a unit named after the desktop convention may carry
// (app[-<launcher>]-<ID>[@<random>].service, app[-<launcher>]-<ID>-<random>.scope,
// app-flatpak-<ID>-<n>.scope), systemd's escapes undone: the last field
// before the random part first, then longer runs of fields for launchers that
// leave dashes in the id unescaped. Empty for any other unit.
std::vector<std::string> unitIdCandidates(std::string_view unit);

// The applications folders, earlier ones first: $XDG_DATA_HOME/applications,
// then <dir>/applications for each dir of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> applicationFolders();

// The name (Name[ja], else Name) of the entry with the file name `id` (or
// `id`.desktop) in the first of `folders` that has it, read as the
// catalogue reads entries; nothing when none has it, it is not an
// application's entry, or `id` cannot be a file name. Reads one file per
// folder at most, never a whole folder.
std::optional<std::string> applicationName(std::string_view id,
                                           const std::vector<std::filesystem::path>& folders);

class CatalogueReading;

// The applications installed: read once, looked up many times.
class ApplicationCatalogue {
 public:
  // Bounds on what a folder full of junk can cost.
  static constexpr std::size_t kMaxEntryBytes = std::size_t{64} * 1024;
  static constexpr std::size_t kMaxFiles = 20'000;
  static constexpr int kMaxDepth = 4;

  ApplicationCatalogue() = default;
  // The entries of `folders`; of two files with the same id, the one in the
  // earlier folder decides, also when it hides the application.
  static ApplicationCatalogue read(const std::vector<std::filesystem::path>& folders);

  const ApplicationEntry* find(std::string_view id) const;
  // The applications a process belongs to: by its unit, or by its
  // executable's or program's name.
  std::vector<const ApplicationEntry*> owners(const ProcessFacts& process) const;
  const std::vector<ApplicationEntry>& entries() const { return entries_; }

 private:
  friend class CatalogueReading;
  // Indexes the programs of the entries, which are in order.
  void index();

  std::vector<ApplicationEntry> entries_;  // by id
  std::multimap<std::string, std::size_t, std::less<>> byProgram_;
};

// A reading of the catalogue in shares, so that a loop serves its other work
// between them: each step() goes on for about the work it is given, in
// units of one folder entry looked at and one more for each 4 KiB read.
class CatalogueReading {
 public:
  explicit CatalogueReading(std::vector<std::filesystem::path> folders);

  // Reads on for about `budget` units; true once everything is read.
  bool step(std::size_t budget);
  bool done() const { return folder_ == folders_.size(); }
  // The folders entered since the last call, the applications folders
  // themselves among them, each once: what a watch of changes must follow.
  std::vector<std::filesystem::path> takeEntered();
  // The catalogue read, once done(); the reading is spent then.
  ApplicationCatalogue take();

 private:
  // Opens the next folder that can be read; done() when none is left.
  void open();

  std::vector<std::filesystem::path> folders_;
  std::size_t folder_ = 0;
  std::filesystem::recursive_directory_iterator it_;
  std::set<std::string, std::less<>> decided_;
  std::size_t files_ = 0;
  std::vector<std::filesystem::path> entered_;
  // Kept in order as they are read, so that no sort is left to the end.
  std::map<std::string, ApplicationEntry, std::less<>> entries_;
};

}  // namespace kr
