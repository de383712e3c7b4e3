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
bool Control::holdSetAside(SourceKey) { return false; }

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
