#pragma once

#include <string_view>

namespace kr {

// Why the most recent session ended.
enum class Reason { user, timeUp, battery };

// Which face the status icon shows.
enum class Look { asleep, system, display };

inline constexpr Look kAllLooks[] = {Look::asleep, Look::system, Look::display};

// The case name as written in code ("user", "timeUp", "battery").
constexpr std::string_view name(Reason r) {
  switch (r) {
    case Reason::user: return "user";
    case Reason::timeUp: return "timeUp";
    case Reason::battery: return "battery";
  }
  return "";
}

constexpr std::string_view name(Look l) {
  switch (l) {
    case Look::asleep: return "asleep";
    case Look::system: return "system";
    case Look::display: return "display";
  }
  return "";
}

}  // namespace kr
