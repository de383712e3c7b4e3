#include "services/running_programs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/dir.h"
#include "base/read_file.h"
#include "services/rivals.h"

namespace kr {

namespace {

bool isKnown(const std::string& id) { return Others::known().count(id) != 0; }

// Reads at most `limit` bytes of a /proc file into `out`. Returns false when
// the file cannot be read; `truncated` tells whether more was left unread.
bool readPrefix(const std::filesystem::path& path, std::size_t limit, std::string& out,
                bool& truncated) {
  FileRead read = readRegularFile(path, limit);
  if (read.status != ReadStatus::whole && read.status != ReadStatus::tooLarge) return false;
  truncated = read.status == ReadStatus::tooLarge;
  out = std::move(read.text);
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Undoes systemd's unit name escaping ("\x2d" for a dash and so on).
std::string unescapeUnit(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const int hi = hexDigit(s[i + 2]);
      const int lo = hexDigit(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The real user ID from the "Uid:" line of /proc/<pid>/status.
std::optional<unsigned> realUid(std::string_view status) {
  const auto at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + 5);
  const auto start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  unsigned uid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return uid;
}

namespace {

// The application ID in a unit named after the desktop convention:
//   app[-<launcher>]-<ID>[@<random>].service
//   app[-<launcher>]-<ID>-<random>.scope
// Well-behaved launchers escape dashes inside the ID, so the ID is the last
// dash-separated field before the random part. Some launchers do not escape,
// which makes "app-caffeine-ng-1234.scope" ambiguous; every run of trailing
// fields is therefore tried as well, and the longest one that names a known
// application wins.
std::optional<std::string> appIdFromUnit(std::string_view unit) {
  const std::vector<std::string_view> fields = unitIdFields(unit);
  if (fields.empty()) return std::nullopt;
  const char* const end = fields.back().data() + fields.back().size();
  for (std::size_t first = 0; first + 1 < fields.size(); ++first) {
    std::string candidate = unescapeUnit(std::string_view(
        fields[first].data(), static_cast<std::size_t>(end - fields[first].data())));
    if (isKnown(candidate)) return candidate;
  }
  std::string id = unescapeUnit(fields.back());
  if (id.empty()) return std::nullopt;
  return id;
}

// The application ID from /proc/<pid>/cgroup: the deepest "app-…" unit on the
// unified hierarchy's path (or on the systemd one of a legacy hierarchy).
std::optional<std::string> appIdFromCgroup(std::string_view file) {
  std::string_view path;
  while (!file.empty()) {
    const auto nl = file.find('\n');
    std::string_view line = file.substr(0, nl);
    file = nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1);
    const auto c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const auto c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, c1);
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    if (id == "0" && controllers.empty()) {
      path = line.substr(c2 + 1);
      break;
    }
    if (controllers == "name=systemd") path = line.substr(c2 + 1);
  }
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view element =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto id = appIdFromUnit(element)) return id;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

// How an interpreter's options are read, so that the script it runs can be
// told apart from them.
struct Interpreter {
  std::string_view name;
  bool versioned = false;              // also installed as "python3.11", "perl5.36" and so on
  std::string_view valueOptions = {};  // short options whose value is attached or the next argument
  std::string_view attachedOptions = {};  // short options that take the rest of their argument
  std::string_view codeOptions = {};      // short options that give the program inline: no script
  std::array<std::string_view, 6> longValueOptions = {};  // long options followed by a value
  std::array<std::string_view, 2> longCodeOptions = {};
  bool plusOptions = false;  // shells also take "+o" style options
  bool module = false;       // python's "-m module": the module is the program
};

constexpr std::array<std::string_view, 6> nodeValueOptions{
    "--require", "--import", "--loader", "--experimental-loader", "--conditions", "--title"};
constexpr std::array<std::string_view, 6> gjsValueOptions{"--include-path", "--coverage-prefix",
                                                          "--coverage-output", "--jsversion"};
constexpr std::array<std::string_view, 6> bashValueOptions{"--rcfile", "--init-file"};

constexpr std::array<Interpreter, 12> interpreters{{
    {.name = "python",
     .versioned = true,
     .valueOptions = "WXm",
     .codeOptions = "c",
     .longValueOptions = {"--check-hash-based-pycs"},
     .module = true},
    {.name = "perl",
     .versioned = true,
     .valueOptions = "I",
     .attachedOptions = "0CdDilmMVx",
     .codeOptions = "eE"},
    {.name = "ruby",
     .versioned = true,
     .valueOptions = "ICEr",
     .attachedOptions = "0FKTWx",
     .codeOptions = "e"},
    {.name = "node",
     .valueOptions = "rC",
     .codeOptions = "ep",
     .longValueOptions = nodeValueOptions,
     .longCodeOptions = {"--eval", "--print"}},
    {.name = "nodejs",
     .valueOptions = "rC",
     .codeOptions = "ep",
     .longValueOptions = nodeValueOptions,
     .longCodeOptions = {"--eval", "--print"}},
    {.name = "gjs",
     .valueOptions = "I",
     .codeOptions = "c",
     .longValueOptions = gjsValueOptions,
     .longCodeOptions = {"--command"}},
    {.name = "gjs-console",
     .valueOptions = "I",
     .codeOptions = "c",
     .longValueOptions = gjsValueOptions,
     .longCodeOptions = {"--command"}},
    {.name = "sh", .valueOptions = "oO", .codeOptions = "c", .plusOptions = true},
    {.name = "bash",
     .valueOptions = "oO",
     .codeOptions = "c",
     .longValueOptions = bashValueOptions,
     .plusOptions = true},
    {.name = "dash", .valueOptions = "o", .codeOptions = "c", .plusOptions = true},
    {.name = "zsh", .valueOptions = "o", .codeOptions = "c", .plusOptions = true},
    {.name = "ksh", .valueOptions = "o", .codeOptions = "c", .plusOptions = true},
}};

const Interpreter* interpreterFor(std::string_view program) {
  for (const auto& interpreter : interpreters) {
    if (!program.starts_with(interpreter.name)) continue;
    const std::string_view version = program.substr(interpreter.name.size());
    if (version.empty() || (interpreter.versioned &&
                            version.find_first_not_of("0123456789.") == std::string_view::npos))
      return &interpreter;
  }
  return nullptr;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The script (or python module) that an interpreter runs; none when it runs
// inline code, reads standard input or the arguments end early.
std::optional<std::string_view> scriptOf(const Interpreter& in,
                                         const std::vector<std::string_view>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    if (arg == "-") return std::nullopt;
    if (arg.starts_with("--")) {
      if (arg.find('=') != std::string_view::npos) continue;
      if (contains(in.longCodeOptions, arg)) return std::nullopt;
      if (contains(in.longValueOptions, arg)) ++i;
      continue;
    }
    const bool option = arg.size() > 1 && (arg[0] == '-' || (in.plusOptions && arg[0] == '+'));
    if (!option) return arg;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      const bool takesValue = in.valueOptions.find(c) != std::string_view::npos;
      const bool code = in.codeOptions.find(c) != std::string_view::npos;
      if (in.attachedOptions.find(c) != std::string_view::npos) break;
      if (!takesValue && !code) continue;
      if (code) return std::nullopt;
      std::string_view value = arg.substr(k + 1);
      if (value.empty()) {
        if (++i >= args.size()) return std::nullopt;
        value = args[i];
      }
      if (in.module && c == 'm') return value;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> commandWords(std::string_view cmdline, bool truncated) {
  std::vector<std::string_view> args;
  while (!cmdline.empty()) {
    const auto nul = cmdline.find('\0');
    if (nul == std::string_view::npos) {
      // An argument cut off by the read limit would give a wrong name.
      if (!truncated) args.push_back(cmdline);
      break;
    }
    args.push_back(cmdline.substr(0, nul));
    cmdline.remove_prefix(nul + 1);
  }
  return args;
}

namespace {

// The program name of a process from /proc/<pid>/cmdline: the name of
// argv[0], or for an interpreter the name of the script it runs.
std::optional<std::string> programName(std::string_view cmdline, bool truncated) {
  const std::vector<std::string_view> args = commandWords(cmdline, truncated);
  if (args.empty() || args[0].empty()) return std::nullopt;
  const std::string_view program = baseName(args[0]);
  const Interpreter* interpreter = interpreterFor(program);
  if (!interpreter) return program.empty() ? std::nullopt : std::optional(std::string(program));
  const auto script = scriptOf(*interpreter, args);
  if (!script) return std::string(program);
  std::string_view name = baseName(*script);
  // Python programs started from a source tree keep the file's extension
  // ("caffeine.py"); the program itself is named without it.
  if (interpreter->name == "python" && name.ends_with(".py") && name.size() > 3)
    name.remove_suffix(3);
  if (name.empty()) return std::string(program);
  return std::string(name);
}

bool isPid(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> unitIdFields(std::string_view unit) {
  if (!unit.starts_with("app-")) return {};
  std::string_view body = unit.substr(4);
  bool scope = false;
  if (body.ends_with(".service")) {
    body.remove_suffix(8);
    if (const auto at = body.find('@'); at != std::string_view::npos) body = body.substr(0, at);
  } else if (body.ends_with(".scope")) {
    body.remove_suffix(6);
    scope = true;
  } else {
    return {};
  }
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const auto dash = body.find('-', from);
    fields.push_back(body.substr(from, dash == std::string_view::npos ? dash : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (scope && fields.size() > 1) fields.pop_back();  // the random part
  return fields;
}

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> unitApplicationId(std::string_view unit) { return appIdFromUnit(unit); }

std::optional<std::string> commandProgram(const std::vector<std::string_view>& args) {
  if (args.empty() || args[0].empty()) return std::nullopt;
  const std::string_view program = baseName(args[0]);
  if (program.empty()) return std::nullopt;
  const Interpreter* interpreter = interpreterFor(program);
  if (!interpreter) return std::string(program);
  const auto script = scriptOf(*interpreter, args);
  if (!script || baseName(*script).empty()) return std::nullopt;
  return std::string(baseName(*script));
}

namespace {

// The identifiers of one process of `me`: its application ID and its program
// name (none for another user's process). Nothing when it ended meanwhile.
std::optional<std::vector<std::string>> identifiersOf(const std::filesystem::path& base, uid_t me,
                                                      std::string& buffer) {
  bool truncated = false;
  if (!readPrefix(base / "status", 4096, buffer, truncated)) return std::nullopt;
  std::vector<std::string> ids;
  const auto uid = realUid(buffer);
  if (!uid || *uid != me) return ids;
  if (readPrefix(base / "cgroup", 8192, buffer, truncated)) {
    // A line cut off by the read limit would give a wrong unit name.
    if (truncated) {
      const auto lastLine = buffer.rfind('\n');
      buffer.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
    }
    if (auto id = appIdFromCgroup(buffer)) ids.push_back(std::move(*id));
  }
  if (readPrefix(base / "cmdline", 8192, buffer, truncated)) {
    if (auto name = programName(buffer, truncated)) ids.push_back(std::move(*name));
  }
  return ids;
}

}  // namespace

std::vector<std::string> runningIdentifiers(const std::filesystem::path& proc) {
  RunningIdentifiers processes(proc);
  processes.refresh();
  return processes.identifiers();
}

RunningIdentifiers::RunningIdentifiers(std::filesystem::path proc)
    : proc_(std::move(proc)), me_(::getuid()) {}

std::string RunningIdentifiers::processCounter() {
  if (!loadavg_) loadavg_ = Fd(::open((proc_ / "loadavg").c_str(), O_RDONLY | O_CLOEXEC));
  if (!loadavg_) return {};
  char text[128];
  const ssize_t n = ::pread(loadavg_.get(), text, sizeof text, 0);
  if (n <= 0) return {};
  // "0.10 0.20 0.30 <running>/<tasks> <last pid>\n": every process started
  // takes a new pid. The number of tasks also falls whenever one ends, and
  // short-lived kernel workers end all the time.
  std::string_view line(text, static_cast<std::size_t>(n));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const auto space = line.rfind(' ');
  if (space == std::string_view::npos || line.find('/') == std::string_view::npos) return {};
  return std::string(line.substr(space + 1));
}

std::vector<long> RunningIdentifiers::rereadRecent() {
  std::vector<long> changed;
  std::string buffer;
  for (const long pid : std::exchange(recent_, {})) {
    const auto it = std::lower_bound(known_.begin(), known_.end(), pid,
                                     [](const Process& p, long key) { return p.pid < key; });
    if (it == known_.end() || it->pid != pid) continue;
    // One that ended meanwhile is forgotten at the next listing.
    auto found = identifiersOf(proc_ / std::to_string(pid), me_, buffer);
    if (!found || *found == it->ids) continue;
    it->ids = std::move(*found);
    changed.push_back(pid);
  }
  return changed;
}

std::vector<std::string> RunningIdentifiers::refresh() {
  fresh_.clear();
  const std::vector<long> execed = rereadRecent();
  // While the last pid handed out stays, no process started: the listing of
  // /proc, the costly part of a look, is skipped. Processes that ended
  // meanwhile are forgotten at the next listing.
  std::string counter = processCounter();
  const bool unchanged = !counter.empty() && counter == counter_;
  if (unchanged && execed.empty()) return {};
  counter_ = std::move(counter);
  const Dir dir(unchanged ? nullptr : ::opendir(proc_.c_str()));
  if (!unchanged && !dir) {
    known_.clear();
    ids_.clear();
    return {};
  }
  // Known processes are found by a binary search and marked; only new ones
  // are read. On a quiet machine nothing is allocated here.
  seen_.assign(known_.size(), unchanged);
  while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
    if (!isPid(entry->d_name)) continue;
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    const auto it = std::lower_bound(known_.begin(), known_.end(), pid,
                                     [](const Process& p, long key) { return p.pid < key; });
    if (it != known_.end() && it->pid == pid)
      seen_[static_cast<std::size_t>(it - known_.begin())] = true;
    else
      fresh_.push_back(pid);
  }
  std::sort(fresh_.begin(), fresh_.end());
  const bool ended = std::find(seen_.begin(), seen_.end(), false) != seen_.end();
  if (!ended && fresh_.empty() && execed.empty()) return {};
  std::vector<Process> next;
  next.reserve(known_.size() + fresh_.size());
  for (std::size_t i = 0; i < known_.size(); ++i)
    if (seen_[i]) next.push_back(std::move(known_[i]));
  std::string buffer;
  for (const long pid : fresh_) {
    // One that ended while being read is not kept, and is read again if it
    // is still listed next time.
    if (auto found = identifiersOf(proc_ / std::to_string(pid), me_, buffer)) {
      next.push_back({pid, std::move(*found)});
      recent_.push_back(pid);
    }
  }
  // A process that ran its program since the last look counts as started.
  fresh_.insert(fresh_.end(), execed.begin(), execed.end());
  std::sort(fresh_.begin(), fresh_.end());
  std::sort(next.begin(), next.end(),
            [](const Process& x, const Process& y) { return x.pid < y.pid; });
  // What the new processes carry that no process still running carried
  // before: an application started again after its last process ended is
  // a launch, a helper of one that runs is not.
  std::vector<std::string> before, arrived;
  for (const Process& p : next) {
    const bool fresh = std::binary_search(fresh_.begin(), fresh_.end(), p.pid);
    std::vector<std::string>& into = fresh ? arrived : before;
    into.insert(into.end(), p.ids.begin(), p.ids.end());
  }
  const auto sortUnique = [](std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sortUnique(before);
  sortUnique(arrived);
  std::vector<std::string> appeared;
  std::set_difference(arrived.begin(), arrived.end(), before.begin(), before.end(),
                      std::back_inserter(appeared));
  known_ = std::move(next);
  std::vector<std::string> ids;
  std::set_union(before.begin(), before.end(), arrived.begin(), arrived.end(),
                 std::back_inserter(ids));
  ids_ = std::move(ids);
  return appeared;
}

}  // namespace kr
