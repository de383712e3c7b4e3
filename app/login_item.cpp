#include "app/login_item.h"

#include <fstream>
#include <optional>
#include <system_error>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/xdg_paths.h"

namespace kr::LoginItem {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Characters that force an argument into double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::filesystem::path file() {
  const std::filesystem::path config = Xdg::configHome();
  return config.empty() ? config : config / "autostart" / kFileName;
}

bool enabled(const std::filesystem::path& entry) {
  if (entry.empty()) return false;
  const std::optional<std::string> text = readFile(entry);
  if (!text) return false;
  bool inMainGroup = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!inMainGroup || eq == std::string_view::npos) continue;
    if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return false;
  }
  return true;
}

std::string execValue(std::string_view program) {
  // Quoting rules of the Exec key: an argument with reserved characters is
  // put in double quotes, inside which " ` $ and \ take a backslash.
  std::string arg;
  const bool quote = program.find_first_of(kReserved) != std::string_view::npos;
  if (quote) arg += '"';
  for (const char c : program) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
    if (c == '%') arg += '%';  // a literal percent sign, not a field code
  }
  if (quote) arg += '"';
  // Then the value escapes of every string in a desktop entry.
  std::string value;
  for (const char c : arg) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string desktopEntry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=KavunaRuro\n"
         "Comment=Keeps the computer awake on demand\n"
         "Exec=" +
         execValue(executable.string()) +
         "\n"
         "Icon=org.kavunaruro.KavunaRuro\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool enable(const std::filesystem::path& entry, const std::filesystem::path& executable) {
  if (entry.empty() || executable.empty() || !executable.is_absolute()) return false;
  return static_cast<bool>(writeFileAtomically(entry, desktopEntry(executable)));
}

bool disable(const std::filesystem::path& entry) {
  if (entry.empty()) return false;
  std::error_code ec;
  std::filesystem::remove(entry, ec);
  return !ec;
}

std::filesystem::path chooseExecutable(std::string_view startedAs,
                                       const std::filesystem::path& startFolder,
                                       std::string_view running) {
  namespace fs = std::filesystem;
  auto isFile = [](const fs::path& p) {
    std::error_code ec;
    return p.is_absolute() && fs::is_regular_file(p, ec);
  };
  // A bare name was looked up on PATH by whoever started us; which entry
  // that was is not known here.
  if (startedAs.find('/') != std::string_view::npos) {
    fs::path started(startedAs);
    if (started.is_relative() && startFolder.is_absolute()) started = startFolder / started;
    started = started.lexically_normal();
    if (isFile(started)) return started;
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (running.ends_with(kDeleted)) running.remove_suffix(kDeleted.size());
  const fs::path exe(running);
  return isFile(exe) ? exe : fs::path();
}

std::filesystem::path currentExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The program's folder is never changed, so it is still the one that a
  // relative argv[0] was started from.
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  std::string startedAs;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::getline(cmdline, startedAs, '\0');
  return chooseExecutable(startedAs, ec ? std::filesystem::path() : folder, exe.string());
}

}  // namespace kr::LoginItem
