#include "engine/prefs_lines.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace kr::PrefsLines {
namespace {

// Keys are the caller's: '%', '=', line breaks and NUL are written as %XX so
// that any key fits on one key=value line, and so is a leading '#', which
// would make the line a comment.
bool needsEscape(char c) { return c == '%' || c == '=' || c == '\n' || c == '\r' || c == '\0'; }

void appendKey(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool first = true;
  for (const char c : key) {
    if (needsEscape(c) || (first && c == '#')) {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
    first = false;
  }
}

std::optional<std::string> decodeKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      key += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const char* first = text.data() + i + 1;
    const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
    if (ec != std::errc() || end != first + 2) return std::nullopt;
    key += static_cast<char>(value);
    i += 2;
  }
  return key;
}

// Doubles always carry a '.', an exponent, "inf" or "nan", so they never read
// back as integers; shortest round-trip digits keep them bit-exact.
void appendValue(std::string& out, const Prefs::Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
    return;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    for (const char c : *text)
      if (c != '\n' && c != '\r' && c != '\0') out += c;
    return;
  }
  char buf[64];
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, r.ptr);
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value));
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  if (text.find_first_of(".en") == std::string_view::npos) out += ".0";
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// People edit these files by hand, and other tools write booleans their way.
std::optional<bool> parseBool(std::string_view text) {
  for (const std::string_view word : {"true", "yes", "on"})
    if (equalsIgnoringCase(text, word)) return true;
  for (const std::string_view word : {"false", "no", "off"})
    if (equalsIgnoringCase(text, word)) return false;
  return std::nullopt;
}

// A switch or a number; nothing for text.
std::optional<Prefs::Value> parseTyped(std::string_view text) {
  if (const auto b = parseBool(text)) return Prefs::Value(*b);
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.find_first_of(".eEnN") != std::string_view::npos) {
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last) return std::nullopt;
    return Prefs::Value(d);
  }
  std::int64_t i = 0;
  const auto [end, ec] = std::from_chars(first, last, i);
  if (ec != std::errc() || end != last) return std::nullopt;
  return Prefs::Value(i);
}

struct Line {
  std::string_view raw;   // the line as it stands in the text, with its end
  std::string_view body;  // without its end: no LF, no CR before it
  bool terminated;        // ends with LF
  bool crlf;              // ends with CR LF
};

std::vector<Line> split(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const bool terminated = nl != std::string_view::npos;
    const std::string_view raw = terminated ? text.substr(0, nl + 1) : text;
    std::string_view body = terminated ? raw.substr(0, nl) : raw;
    const bool cr = !body.empty() && body.back() == '\r';
    if (cr) body.remove_suffix(1);
    lines.push_back(Line{raw, body, terminated, terminated && cr});
    text.remove_prefix(raw.size());
  }
  return lines;
}

// The key a line sets, and the text of its value.
struct Entry {
  std::string key;
  std::string_view value;
};

std::optional<Entry> entryOf(const Line& line) {
  if (line.body.empty() || line.body.front() == '#') return std::nullopt;
  const std::size_t eq = line.body.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto key = decodeKey(line.body.substr(0, eq));
  if (!key) return std::nullopt;
  return Entry{std::move(*key), line.body.substr(eq + 1)};
}

void appendLine(std::string& out, const std::string& key, const Prefs::Value& value,
                std::string_view end) {
  appendKey(out, key);
  out += '=';
  appendValue(out, value);
  out += end;
}

}  // namespace

std::string format(const Prefs::Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

Prefs::Dictionary parse(std::string_view text) {
  Prefs::Dictionary values;
  for (const Line& line : split(text)) {
    auto entry = entryOf(line);
    if (!entry) continue;
    if (auto value = parseTyped(entry->value)) {
      values.insert_or_assign(std::move(entry->key), std::move(*value));
      continue;
    }
    const auto it = values.find(entry->key);
    if (it == values.end())
      values.emplace(std::move(entry->key), std::string(entry->value));
    else if (std::holds_alternative<std::string>(it->second))
      it->second = std::string(entry->value);
  }
  return values;
}

std::string rewrite(std::string_view text, const Prefs::Dictionary& changes) {
  const std::vector<Line> lines = split(text);
  // The line each changed key takes over: its last one.
  std::map<std::size_t, const std::string*> replaced;
  std::map<std::string_view, std::size_t> lastLineOf;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto entry = entryOf(lines[i]);
    if (!entry) continue;
    const auto change = changes.find(entry->key);
    if (change != changes.end()) lastLineOf.insert_or_assign(change->first, i);
  }
  for (const auto& [key, index] : lastLineOf) replaced.emplace(index, &changes.find(key)->first);

  const std::string_view newLineEnd =
      !lines.empty() && lines.front().crlf ? std::string_view("\r\n") : std::string_view("\n");
  std::string out;
  out.reserve(text.size() + changes.size() * 32);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto it = replaced.find(i);
    if (it == replaced.end()) {
      out += lines[i].raw;
      continue;
    }
    const std::string& key = *it->second;
    const std::string_view end = !lines[i].terminated ? newLineEnd
                                 : lines[i].crlf      ? std::string_view("\r\n")
                                                      : std::string_view("\n");
    appendLine(out, key, changes.find(key)->second, end);
  }
  // The last line of a file that ends without a line end gets one before
  // anything is appended.
  bool terminated = out.empty() || out.back() == '\n';
  for (const auto& [key, value] : changes) {
    if (lastLineOf.count(key) != 0) continue;
    if (!terminated) out += newLineEnd;
    terminated = true;
    appendLine(out, key, value, newLineEnd);
  }
  return out;
}

}  // namespace kr::PrefsLines
