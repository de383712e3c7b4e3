/*
 * Answers reads from two layers: first what the concrete store returns from stored(), then the
 * defaults registered in memory. Number and switch reads go through lookupTyped(), which passes
 * over text, and convert whichever type is left. String reads go through lookup() instead and
 * format what is not text. Registering a key again replaces its earlier default.
 */
#include "engine/prefs.h"

#include "engine/prefs_lines.h"

#include <cmath>
#include <limits>

namespace kr {

namespace {

std::int64_t toInteger(double v) {
  // Truncates like a C cast, but never into undefined behaviour.
  if (std::isnan(v)) return 0;
  // As a double this literal rounds to 2^63, one past the largest int64, so >= must catch it
  // before the cast overflows.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

void Prefs::registerDefaults(const Dictionary& defaults) {
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

std::optional<Prefs::Value> Prefs::lookup(std::string_view key) const {
  // Tests presence, not truth: a stored false or 0 still hides the default.
  if (auto v = stored(key)) return v;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

std::optional<Prefs::Value> Prefs::lookupTyped(std::string_view key) const {
  // Text where a number or a switch belongs (a hand edit gone wrong) reads
  // as if the line were not there.
  std::optional<Value> v = stored(key);
  if (!v || std::holds_alternative<std::string>(*v)) {
    const auto it = registered_.find(key);
    if (it == registered_.end()) return std::nullopt;
    v = it->second;
  }
  // The default may be text too; callers then return false or zero, and their final std::get never
  // meets a string.
  if (std::holds_alternative<std::string>(*v)) return std::nullopt;
  return v;
}

bool Prefs::boolForKey(std::string_view key) const {
  const auto v = lookupTyped(key);
  if (!v) return false;
  if (const bool* b = std::get_if<bool>(&*v)) return *b;
  // Not truncated first: 0.5 is true here, though integerForKey() gives 0.
  if (const double* d = std::get_if<double>(&*v)) return *d != 0;
  return std::get<std::int64_t>(*v) != 0;
}

std::int64_t Prefs::integerForKey(std::string_view key) const {
  const auto v = lookupTyped(key);
  if (!v) return 0;
  if (const double* d = std::get_if<double>(&*v)) return toInteger(*d);
  if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  return std::get<std::int64_t>(*v);
}

double Prefs::doubleForKey(std::string_view key) const {
  const auto v = lookupTyped(key);
  if (!v) return 0.0;
  if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  return std::get<double>(*v);
}

std::string Prefs::stringForKey(std::string_view key) const {
  const auto v = lookup(key);
  if (!v) return {};
  if (const std::string* text = std::get_if<std::string>(&*v)) return *text;
  return PrefsLines::format(*v);
}

}  // namespace kr
