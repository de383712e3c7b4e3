/*
 * Finds the installed desktop applications and tells which of them a process belongs to.
 * CatalogueReading walks the folders in shares: open() sets the iterator on the next usable
 * folder, step() reads entries until its budget is spent, and take() hands over the
 * ApplicationCatalogue; read() runs all of that in one go. Entries end up in id order, which
 * find() needs for its binary search, and index() maps program names to positions in that order.
 * For a process, processFacts() boils the texts down to a unit and two names, which owners() then
 * looks up.
 */
#include "services/application_catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "base/read_file.h"
#include "base/xdg_paths.h"
#include "services/desktop_entry.h"
#include "services/running_programs.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// The cgroup path of the unified hierarchy (or the systemd one of a legacy
// hierarchy) in /proc/<pid>/cgroup.
std::string_view cgroupPath(std::string_view file) {
  std::string_view path;
  while (!file.empty()) {
    const auto nl = file.find('\n');
    const std::string_view line = file.substr(0, nl);
    file = nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1);
    const auto c1 = line.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    // Only the first two colons split the line, so a colon in the path survives. "0::/a" wins
    // wherever it stands; a systemd line is just remembered in case no such line comes.
    if (line.substr(0, c1) == "0" && controllers.empty()) return line.substr(c2 + 1);
    if (controllers == "name=systemd") path = line.substr(c2 + 1);
  }
  return path;
}

bool isAppUnit(std::string_view name) {
  return name.starts_with("app-") && (name.ends_with(".scope") || name.ends_with(".service"));
}

// The path must end in ".desktop", or the resize cuts into the name or wraps below zero; step()
// tests this first. "kde/foo.desktop" gives "kde-foo".
std::string entryId(const fs::path& relative) {
  std::string id = relative.generic_string();
  id.resize(id.size() - std::string_view(".desktop").size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

// The [Desktop Entry] of a file read up to the bound; a line cut off by it is
// left out.
std::optional<DesktopEntry> readEntry(const fs::path& file, std::size_t* bytes) {
  FileRead read = readRegularFile(file, ApplicationCatalogue::kMaxEntryBytes);
  *bytes = read.text.size();
  if (read.status == ReadStatus::tooLarge) {
    const auto nl = read.text.rfind('\n');
    read.text.resize(nl == std::string::npos ? 0 : nl);
  } else if (read.status != ReadStatus::whole) {
    return std::nullopt;
  }
  return parseDesktopEntry(read.text);
}

}  // namespace

ProcessFacts processFacts(std::string_view cgroup, std::string_view exeTarget,
                          std::string_view cmdline, bool truncated) {
  ProcessFacts facts;
  std::string_view path = cgroupPath(cgroup);
  // Goes from the deepest element up: in "/app.slice/app-x.scope/sub", "sub" fails and
  // "app-x.scope" is taken.
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view element =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (isAppUnit(element)) {
      facts.unit = std::string(element);
      break;
    }
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  // A program replaced on disk while it runs (an update) keeps its name.
  if (exeTarget.ends_with(" (deleted)")) exeTarget.remove_suffix(10);
  facts.exe = std::string(baseName(exeTarget));
  if (auto program = commandProgram(commandWords(cmdline, truncated)))
    facts.program = std::move(*program);
  return facts;
}

std::vector<std::string> unitIdCandidates(std::string_view unit) {
  const std::vector<std::string_view> fields = unitIdFields(unit);
  std::vector<std::string> candidates;
  if (fields.empty()) return candidates;
  // The fields must be views into the one buffer of `unit`, in order, as each candidate runs from
  // the start of a field to the end of the last. Fields a, b and c parted by dashes give "c",
  // "b-c", "a-b-c".
  const char* const end = fields.back().data() + fields.back().size();
  for (std::size_t first = fields.size(); first-- > 0;) {
    std::string id = unescapeUnit(std::string_view(
        fields[first].data(), static_cast<std::size_t>(end - fields[first].data())));
    if (!id.empty()) candidates.push_back(std::move(id));
  }
  return candidates;
}

std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders;
  if (const fs::path home = Xdg::dataHome(); !home.empty())
    folders.push_back(home / "applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    // Empty and relative elements of the list are dropped, so the working directory never plays a
    // part.
    if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "applications");
  }
  return folders;
}

std::optional<std::string> applicationName(std::string_view id,
                                           const std::vector<fs::path>& folders) {
  constexpr std::string_view kSuffix = ".desktop";
  if (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
  // A plain file name: an id from another program never reaches elsewhere.
  if (id.empty() || id.front() == '.' || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string file = std::string(id) + std::string(kSuffix);
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path path = folder / file;
    if (!fs::exists(path, ec)) continue;
    // The earlier folder decides, also when it hides the application.
    std::size_t bytes = 0;
    const std::optional<DesktopEntry> entry = readEntry(path, &bytes);
    if (!entry || !entry->application || entry->name.empty()) return std::nullopt;
    return entry->shownName();
  }
  return std::nullopt;
}

ApplicationCatalogue ApplicationCatalogue::read(const std::vector<fs::path>& folders) {
  CatalogueReading reading(folders);
  while (!reading.step(SIZE_MAX)) {
  }
  return reading.take();
}

void ApplicationCatalogue::index() {
  // Positions rather than pointers stay right when the catalogue is moved or copied. They hold
  // only while entries_ keeps its order, so this runs after the last entry is in.
  byProgram_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    for (const std::string& program : entries_[i].programs) byProgram_.emplace(program, i);
}

CatalogueReading::CatalogueReading(std::vector<fs::path> folders) : folders_(std::move(folders)) {
  open();
}

void CatalogueReading::open() {
  // Leaves folder_ at a folder with something to look at, or at the end, which is what done()
  // tests. An empty folder is passed over too, but still noted in entered_, since files may appear
  // there later.
  for (; folder_ < folders_.size(); ++folder_) {
    std::error_code ec;
    it_ = fs::recursive_directory_iterator(folders_[folder_],
                                           fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    entered_.push_back(folders_[folder_]);
    if (it_ != fs::recursive_directory_iterator()) return;
  }
}

bool CatalogueReading::step(std::size_t budget) {
  std::size_t spent = 0;
  while (!done() && spent < budget) {
    const fs::path& folder = folders_[folder_];
    std::error_code ec;
    // files_ counts whatever the iterator meets, directories included, across all folders
    // together. The entry after number 20,000 ends the whole reading, not just this folder.
    if (it_ == fs::recursive_directory_iterator() || ++files_ > ApplicationCatalogue::kMaxFiles) {
      it_ = fs::recursive_directory_iterator();
      if (files_ <= ApplicationCatalogue::kMaxFiles)
        ++folder_;
      else
        folder_ = folders_.size();
      open();
      continue;
    }
    ++spent;
    // Depth 0 is the folder itself, so files at depth 4 are still read but directories there are
    // not entered.
    if (it_.depth() >= ApplicationCatalogue::kMaxDepth) it_.disable_recursion_pending();
    // The path is copied, and the type asked, before the increment below, which moves the iterator
    // off this entry.
    const fs::path file = it_->path();
    const bool named = file.filename().native().ends_with(".desktop");
    std::error_code typeError;
    const bool regular = named && it_->is_regular_file(typeError);
    // The folders that the iterator goes into: not through links, not too deep.
    if (!regular && it_.depth() < ApplicationCatalogue::kMaxDepth && it_->is_directory(typeError) &&
        !it_->is_symlink(typeError))
      entered_.push_back(file);
    it_.increment(ec);
    // A failed increment gives up the rest of this folder only; the file already in hand is still
    // read, and the next turn opens the next folder.
    if (ec) it_ = fs::recursive_directory_iterator();
    if (!regular) continue;
    std::string id = entryId(file.lexically_relative(folder));
    if (id.empty() || decided_.count(id)) continue;
    // Marked before the file is read, so that an unreadable or hidden entry also shuts out the
    // same id in later folders.
    decided_.insert(id);
    std::size_t bytes = 0;
    const std::optional<DesktopEntry> entry = readEntry(file, &bytes);
    // A text of 64 KiB costs 16 units more, one below 4 KiB none. The budget is tested only
    // between entries, so a call can run slightly over it.
    spent += bytes / 4096;
    if (!entry || !entry->visible()) continue;
    ApplicationEntry found{id, entry->shownName(), entryPrograms(*entry)};
    entries_.emplace(std::move(id), std::move(found));
  }
  return done();
}

std::vector<fs::path> CatalogueReading::takeEntered() { return std::exchange(entered_, {}); }

ApplicationCatalogue CatalogueReading::take() {
  ApplicationCatalogue catalogue;
  catalogue.entries_.reserve(entries_.size());
  // The map yields its entries by id, the order that find() and index() rely on.
  for (auto& [id, entry] : entries_) catalogue.entries_.push_back(std::move(entry));
  entries_.clear();
  catalogue.index();
  return catalogue;
}

const ApplicationEntry* ApplicationCatalogue::find(std::string_view id) const {
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const ApplicationEntry& e, std::string_view key) { return e.id < key; });
  // lower_bound gives the first id not below the key, which may be a different one, hence the
  // comparison. The pointer leads into entries_ and lasts only as long as they do.
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

std::vector<const ApplicationEntry*> ApplicationCatalogue::owners(
    const ProcessFacts& process) const {
  std::vector<const ApplicationEntry*> found;
  const auto add = [&found](const ApplicationEntry* entry) {
    if (entry && std::find(found.begin(), found.end(), entry) == found.end())
      found.push_back(entry);
  };
  // The unit names one application: the longest reading that is installed.
  const std::vector<std::string> candidates = unitIdCandidates(process.unit);
  // Candidates come shortest first, so they are tried from the back.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (const ApplicationEntry* entry = find(*it)) {
      add(entry);
      break;
    }
  }
  // Both names are looked up even when the unit has matched, and several applications may share
  // one; add() keeps each entry once, the unit's first.
  for (const std::string* name : {&process.exe, &process.program}) {
    if (name->empty()) continue;
    const auto [from, to] = byProgram_.equal_range(*name);
    for (auto it = from; it != to; ++it) add(&entries_[it->second]);
  }
  return found;
}

}  // namespace kr
