#include "engine/prefs.h"

#include <cmath>
#include <limits>

namespace kr {

namespace {

std::int64_t toInteger(double v) {
  // Truncates like a C cast, but never into undefined behaviour.
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

void Prefs::registerDefaults(const Dictionary& defaults) {
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

std::optional<Prefs::Value> Prefs::lookup(std::string_view key) const {
  if (auto v = stored(key)) return v;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

bool Prefs::boolForKey(std::string_view key) const {
  const auto v = lookup(key);
  if (!v) return false;
  return std::visit([](auto x) { return x != 0; }, *v);
}

std::int64_t Prefs::integerForKey(std::string_view key) const {
  const auto v = lookup(key);
  if (!v) return 0;
  if (const double* d = std::get_if<double>(&*v)) return toInteger(*d);
  if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  return std::get<std::int64_t>(*v);
}

double Prefs::doubleForKey(std::string_view key) const {
  const auto v = lookup(key);
  if (!v) return 0.0;
  return std::visit([](auto x) { return static_cast<double>(x); }, *v);
}

}  // namespace kr
