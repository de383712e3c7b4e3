#include "app/control.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace kr {
namespace {

// The same bound as for lengths: an end the clock texts can still show.
constexpr double kMaxAheadSeconds = static_cast<double>(kMaxControlMinutes) * 60.0;

}  // namespace

std::optional<std::int64_t> wholeMinutes(double minutes) {
  // NaN fails every comparison and so lands here as well.
  if (!(minutes >= 0 && minutes <= static_cast<double>(kMaxControlMinutes))) return std::nullopt;
  if (std::floor(minutes) != minutes) return std::nullopt;
  return static_cast<std::int64_t>(minutes);
}

ControlResult Control::start(double minutes) {
  const std::optional<std::int64_t> m = wholeMinutes(minutes);
  if (!m) return ControlResult::invalid;
  doStart(*m == 0 ? std::nullopt : m);
  return ControlResult::ok;
}

ControlResult Control::startDefault() {
  doStartDefault();
  return ControlResult::ok;
}

ControlResult Control::startUntil(double instant, Instant now) {
  // An end already passed would start a session only for the next check to
  // end it with a time-up notice.
  if (!(instant > now && instant - now <= kMaxAheadSeconds)) return ControlResult::invalid;
  doStartUntil(instant);
  return ControlResult::ok;
}

ControlResult Control::stop() {
  doStop();
  return ControlResult::ok;
}

ControlResult Control::toggle() {
  doToggle();
  return ControlResult::ok;
}

ControlResult Control::extend(double minutes) {
  const std::optional<std::int64_t> m = wholeMinutes(minutes);
  if (!m || *m == 0) return ControlResult::invalid;
  if (state().end == 0) return ControlResult::noEnd;
  doExtend(*m);
  return ControlResult::ok;
}

ControlResult Control::setDisplay(bool on) {
  doSetDisplay(on);
  return ControlResult::ok;
}

// A control interface without automatic sessions takes no notice of holds.
void Control::holdBegan(SourceKey, const std::string&) {}
void Control::holdEnded(SourceKey) {}

namespace {

// The next character of UTF-8 text at `at`, which it moves past; nothing for
// a malformed, overlong or surrogate sequence.
std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

bool controlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks and embeddings that reorder the text around them: a reason that
// held one could make the rest of the state text read backwards.
bool bidirectionalMark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool validHoldReason(std::string_view why) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < why.size();) {
    const std::optional<char32_t> c = nextCharacter(why, at);
    if (!c || controlCharacter(*c) || bidirectionalMark(*c)) return false;
    if (++count > kMaxHoldReason) return false;
  }
  return count > 0;
}

}  // namespace kr

namespace kr {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;  // UTF-8 passes through
    }
  }
  return out + "\"";
}

namespace {

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace

std::string controlJson(const ControlState& s) {
  const auto boolean = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"Look\":") + jsonString(name(s.look)) + ",\"Failed\":" + boolean(s.failed) +
         ",\"Text\":" + jsonString(s.text) + ",\"End\":" + jsonNumber(s.end) +
         ",\"Display\":" + boolean(s.display) + ",\"Automatic\":" + jsonString(s.automatic) + "}";
}

}  // namespace kr
