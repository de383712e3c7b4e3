/*
 * Turns durations, type lists and pixel counts into the text shown beside a check. Both duration
 * forms go through decimal(), whose std::to_chars ignores the locale.
 */
#include "selftest/details.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kr::SelfTest {

namespace {

// Fixed notation, never an exponent: details are read by people.
std::string decimal(double value) {
  // Room for any double in fixed notation: the largest has 309 digits, the smallest takes about
  // 326 characters.
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

bool isFinite(double value) { return std::isfinite(value); }

}  // namespace

std::string seconds(double value) {
  std::string text = decimal(value);
  // The shortest fixed form of a whole number has no point. Infinity and NaN have none either, but
  // must not gain a ".0".
  if (isFinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text + "秒";
}

std::string wholeSeconds(double value) {
  // Adding 0.0 turns the -0.0 of a truncated small negative into 0.
  const double whole = isFinite(value) ? std::trunc(value) + 0.0 : value;
  return decimal(whole) + "秒";
}

std::string types(const std::vector<std::string>& held) {
  std::string text;
  for (const std::string& type : held) {
    if (!text.empty()) text += ',';
    text += type;
  }
  return text;
}

std::string pixels(std::int64_t a, std::int64_t s, std::int64_t d) {
  constexpr std::string_view dot = "・";
  return std::to_string(a) + std::string(dot) + std::to_string(s) + std::string(dot) +
         std::to_string(d) + "画素";
}

}  // namespace kr::SelfTest
