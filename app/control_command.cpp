/*
 * Turns the already split command line into one control command, or into a usage fault naming the
 * flag at issue. chooseControl first walks the arguments, separating the single action, the --json
 * modifier and the operands, and then checks the operands against that action. The small parsers
 * below it accept a text only as a whole, so trailing characters make a value invalid. Nothing is
 * carried out here; the caller gets a description of what to do.
 */
#include "app/control_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "app/control.h"

namespace kr {
namespace {

// These must match the names in the table behind flagOf(): chooseControl asks both, and a name
// missing there would be taken for an operand.
constexpr std::string_view kStart = "--start";
constexpr std::string_view kStop = "--stop";
constexpr std::string_view kToggle = "--toggle";
constexpr std::string_view kExtend = "--extend";
constexpr std::string_view kStatus = "--status";
constexpr std::string_view kJson = "--json";
constexpr std::string_view kWhile = "--while";
constexpr std::string_view kOthers = "--others";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The cast matters because tolower is undefined for negative values, which a plain char can hold
// for bytes beyond ASCII.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Leading digits as a number no greater than `limit`; advances `text`.
std::optional<std::int64_t> number(std::string_view& text, std::int64_t limit) {
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < text.size() && isDigit(text[n])) {
    value = value * 10 + (text[n] - '0');
    if (value > limit) return std::nullopt;  // also stops before any overflow
    ++n;
  }
  if (n == 0) return std::nullopt;
  // Reached only on success, so a failed call leaves the caller's view untouched.
  text.remove_prefix(n);
  return value;
}

// Only the first text is lowered, so `b` must be given in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

// "H:MM" or "HH:MM" within a day.
std::optional<std::pair<int, int>> clockTime(std::string_view text) {
  const std::size_t colon = text.find(':');
  // The size check demands exactly two minute digits: "9:05" has its colon at 1 and size 4, while
  // "9:5" is refused.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  // A second colon is refused here too, since only the first one is skipped.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && !isDigit(text[i])) return std::nullopt;
  const int hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return std::pair{hour, minute};
}

}  // namespace

// Takes "90", "90m", "2h" and "1h30m", the last as 1 * 60 + 30 = 90. "1h30" fails because minutes
// after hours need their "m". Those minutes may exceed 59, so "1h90m" is 150.
std::optional<std::int64_t> parseLength(std::string_view text) {
  std::string_view rest = text;
  const auto first = number(rest, kMaxControlMinutes);
  if (!first) return std::nullopt;
  std::int64_t minutes = 0;
  if (rest.empty() || (lower(rest.front()) == 'm' && rest.size() == 1)) {
    minutes = *first;
  } else if (lower(rest.front()) == 'h') {
    if (*first > kMaxControlMinutes / 60) return std::nullopt;
    minutes = *first * 60;
    rest.remove_prefix(1);
    if (!rest.empty()) {
      const auto more = number(rest, kMaxControlMinutes);
      if (!more || rest.size() != 1 || lower(rest.front()) != 'm') return std::nullopt;
      minutes += *more;
    }
  } else {
    return std::nullopt;
  }
  // Catches what the single steps let through: a zero such as "0h0m", and a sum of hours and
  // minutes beyond the maximum.
  if (minutes < 1 || minutes > kMaxControlMinutes) return std::nullopt;
  return minutes;
}

std::optional<ControlCommand> parseStartValue(std::string_view text) {
  using Action = ControlCommand::Action;
  if (equalsIgnoringCase(text, "forever")) return ControlCommand{.action = Action::startForever};
  // Clock times and lengths cannot be confused, since parseLength refuses a colon: "9:30" is a
  // time, "90" a length.
  if (const auto at = clockTime(text))
    return ControlCommand{.action = Action::startAt, .hour = at->first, .minute = at->second};
  if (const auto minutes = parseLength(text))
    return ControlCommand{.action = Action::start, .minutes = *minutes};
  return std::nullopt;
}

std::optional<std::int32_t> parseProcessId(std::string_view text) {
  std::string_view rest = text;
  // The limit is the largest 32-bit value, which makes the cast below lossless.
  const auto pid = number(rest, std::numeric_limits<std::int32_t>::max());
  if (!pid || !rest.empty() || *pid < 1) return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

bool isControlFlag(std::string_view arg) {
  return arg == kStart || arg == kStop || arg == kToggle || arg == kExtend || arg == kStatus ||
         arg == kJson || arg == kWhile || arg == kOthers;
}

ControlChoice chooseControl(const std::vector<Argument>& args) {
  using Action = ControlCommand::Action;
  using Kind = ControlChoice::Kind;

  // This view and those in `others` point into the texts of `args`, which must stay unchanged
  // meanwhile.
  std::optional<std::string_view> action;
  bool json = false;
  std::vector<std::string_view> others;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const std::string_view arg = it->text;
    // A value glued on with "=" is no flag, so the "--stop" in "--start=--stop" is an operand.
    const bool flag = flagOf(*it).has_value();
    // Tested before isControlFlag, which is true for --json as well and would make it the action.
    if (flag && arg == kJson) {
      json = true;
    } else if (flag && isControlFlag(arg)) {
      if (action) return {Kind::usage, {}, std::string(arg)};  // one action at a time
      action = arg;
      // A value follows --extend and --while always, and --start when one is given.
      const bool takesValue = arg == kExtend || arg == kWhile ||
                              (arg == kStart && it + 1 != args.end() && !flagOf(*(it + 1)));
      if (takesValue) {
        if (it + 1 == args.end()) return {Kind::usage, {}, std::string(arg)};
        // Taken even when it looks like a flag: in "--extend --stop" the second word becomes the
        // value, which parseLength then refuses, instead of a second action.
        others.push_back((++it)->text);
        continue;
      }
    } else {
      others.push_back(arg);
    }
  }
  // Without an action, --json alone is a fault; otherwise the default choice is returned, whatever
  // operands were collected.
  if (!action) {
    if (json) return {Kind::usage, {}, std::string(kJson)};
    return {};
  }
  const std::string flag(*action);
  const auto usage = [&] { return ControlChoice{Kind::usage, {}, flag}; };
  if (json && *action != kStatus && *action != kOthers)
    return {Kind::usage, {}, std::string(kJson)};

  if (*action == kStart) {
    if (others.empty()) return {Kind::command, {.action = Action::startDefault}, flag};
    if (others.size() > 1) return usage();
    const auto command = parseStartValue(others.front());
    if (!command) return usage();
    return {Kind::command, *command, flag};
  }
  if (*action == kExtend) {
    const auto minutes = others.size() == 1 ? parseLength(others.front()) : std::nullopt;
    if (!minutes) return usage();
    return {Kind::command, {.action = Action::extend, .minutes = *minutes}, flag};
  }
  if (*action == kWhile) {
    const auto pid = others.size() == 1 ? parseProcessId(others.front()) : std::nullopt;
    if (!pid) return usage();
    return {Kind::command, {.action = Action::whileProcess, .pid = *pid}, flag};
  }
  // The actions left take no operand.
  if (!others.empty()) return usage();
  if (*action == kStop) return {Kind::command, {.action = Action::stop}, flag};
  if (*action == kToggle) return {Kind::command, {.action = Action::toggle}, flag};
  if (*action == kOthers) return {Kind::command, {.action = Action::others, .json = json}, flag};
  // Only --status can get here, as the other actions have returned above.
  return {Kind::command, {.action = Action::status, .json = json}, flag};
}

}  // namespace kr
