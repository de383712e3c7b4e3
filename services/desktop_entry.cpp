#include "services/desktop_entry.h"

#include <algorithm>

#include "base/label_text.h"
#include "services/running_programs.h"

namespace kr {
namespace {

// The carriage return is cut at the end only, which lets files with CRLF line ends parse like
// others.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Well-formed UTF-8 without control characters: what may be shown or run.
bool printableUtf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const std::optional<char32_t> c = nextCharacter(s, at);
    if (!c || *c < 0x20 || *c == 0x7f) return false;
  }
  return true;
}

// Undoes the string escapes of the format: \s \n \t \r \\.
std::string unescaped(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (v[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps its backslash, so that \" or \$ in Exec reaches execWords()
      // intact.
      default: out.push_back('\\'); out.push_back(v[i]);
    }
  }
  return out;
}

bool isTrue(std::string_view v) { return v == "true"; }

// "A=1" passes; "=1" has no name, and "--opt=1" or "/a=b" has characters that no variable name
// here may hold.
bool isAssignment(std::string_view word) {
  const auto eq = word.find('=');
  return eq != std::string_view::npos && eq > 0 &&
         word.substr(0, eq).find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
             std::string_view::npos;
}

// A sandbox launcher's own processes belong to every application it runs:
// its applications are known by their units alone.
bool launchesItself(std::string_view program) { return program != "flatpak"; }

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool inGroup = false;
  bool found = false;
  std::string nameJaJp;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The group may appear once; a second one is not read over the first.
      if (inGroup) break;
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view raw = trimmed(line.substr(eq + 1));
    if (!printableUtf8(raw)) continue;
    std::string value = unescaped(raw);
    if (key == "Name")
      entry.name = std::move(value);
    else if (key == "Name[ja]")
      entry.nameJa = std::move(value);
    else if (key == "Name[ja_JP]")
      nameJaJp = std::move(value);
    else if (key == "Exec")
      entry.exec = std::move(value);
    else if (key == "TryExec")
      entry.tryExec = std::move(value);
    else if (key == "Type")
      entry.application = value == "Application";
    else if (key == "NoDisplay")
      entry.noDisplay = isTrue(value);
    else if (key == "Hidden")
      entry.hidden = isTrue(value);
  }
  if (!found) return std::nullopt;
  if (!nameJaJp.empty()) entry.nameJa = std::move(nameJaJp);
  // A name of control characters after the escapes is no name to show. The
  // rest is shown in the menu and the state text as any label is: without
  // marks that turn the text around or break its line, and cut short.
  for (std::string* name : {&entry.name, &entry.nameJa})
    *name = printableUtf8(*name) ? fittedLabel(*name, "", "…") : std::string();
  return entry;
}

// Quotes may open inside a word and do not end it: "a b"c is the single word a bc. An empty pair
// of quotes still makes an empty word, since inWord is set by the opening quote.
std::optional<std::vector<std::string>> execWords(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        // Inside quotes a backslash escapes only the double quote, backquote, dollar sign and
        // backslash; before anything else it stands for itself. Outside quotes it is an ordinary
        // character.
        word.push_back(exec[++i]);
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"')
      quoted = true;
    else
      word.push_back(c);
  }
  // An unclosed quote makes the whole line unusable. entryPrograms() then takes nothing from Exec
  // but still looks at TryExec.
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> entryPrograms(const DesktopEntry& entry) {
  std::vector<std::string> programs;
  if (const auto words = execWords(entry.exec)) {
    // These are views into words, which must outlive them.
    std::vector<std::string_view> args(words->begin(), words->end());
    // "env A=1 B=2 prog …" and "A=1 prog …" run prog.
    std::size_t first = 0;
    if (first < args.size() && baseName(args[first]) == "env") {
      ++first;
      while (first < args.size() && args[first].size() > 1 && args[first][0] == '-') {
        const std::string_view option = args[first++];
        if (option == "-u" || option == "-C" || option == "--unset" || option == "--chdir") ++first;
      }
    }
    while (first < args.size() && isAssignment(args[first])) ++first;
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first));
    if (auto program = commandProgram(args); program && launchesItself(*program))
      programs.push_back(std::move(*program));
  }
  // TryExec names a program by itself: an interpreter there tells nothing.
  if (auto tried = commandProgram({entry.tryExec}); tried && launchesItself(*tried)) {
    // TryExec usually repeats the program of Exec; listing it twice would put the entry into the
    // catalogue's index twice under one name.
    if (std::find(programs.begin(), programs.end(), *tried) == programs.end())
      programs.push_back(std::move(*tried));
  }
  return programs;
}

}  // namespace kr
