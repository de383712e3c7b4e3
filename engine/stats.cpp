#include "engine/stats.h"

#include <limits>
#include <string>

namespace kr {

namespace {

constexpr std::string_view kTotal = "statTotal";
constexpr std::string_view kCount = "statCount";
constexpr std::string_view kLongest = "statLongest";

}  // namespace

Stats::Stats(Prefs& d) : d_(d) {}

void Stats::begin(Instant t) {
  // The count stops at the largest value instead of wrapping around.
  const std::int64_t n = d_.integerForKey(kCount);
  d_.setInteger(kCount, n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n);
  last_ = t;
  counted_ = 0;
}

void Stats::started() { counting_ = true; }

void Stats::tick(Instant t) {
  if (!last_) return;
  const Duration step = t - *last_;
  if (step > 0 && step <= maxGap) {
    Prefs::Dictionary figures{{std::string(kTotal), d_.doubleForKey(kTotal) + step}};
    counted_ += step;
    // Rewriting an unchanged record would only cost a file write.
    if (d_.doubleForKey(kLongest) <= counted_) figures.emplace(std::string(kLongest), counted_);
    // One write for both figures: a running session persists them at every check.
    d_.setValues(figures);
  }
  // A dropped step still moves the starting point, so counting goes on from t.
  if (step != 0) last_ = t;
}

void Stats::skip(Instant t) {
  if (last_) last_ = t;
}

void Stats::pause(Instant t) {
  tick(t);
  last_.reset();
}

void Stats::resume(Instant t) {
  if (!last_ && counting_) last_ = t;
}

void Stats::finish(Instant t) {
  tick(t);
  last_.reset();
  counting_ = false;
}

double Stats::total() const { return d_.doubleForKey(kTotal); }
std::int64_t Stats::count() const { return d_.integerForKey(kCount); }
double Stats::longest() const { return d_.doubleForKey(kLongest); }

}  // namespace kr
