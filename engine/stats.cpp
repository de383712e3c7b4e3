#include "engine/stats.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/log.h"

namespace kr {

namespace {

constexpr std::string_view kTotal = "statTotal";
constexpr std::string_view kCount = "statCount";
constexpr std::string_view kLongest = "statLongest";

void warnOnce(bool& warned, std::string_view key, std::string_view what) {
  if (warned) return;
  warned = true;
  log::warning("stored " + std::string(key) + " is " + std::string(what) +
               "; the statistics go on from 0");
}

}  // namespace

Stats::Stats(Prefs& d) : d_(d) {}

// A stored figure, or 0 for one that no counting can produce.
double Stats::figure(std::string_view key, bool& warned) const {
  const double v = d_.doubleForKey(key);
  if (std::isnan(v)) {
    warnOnce(warned, key, "not a number");
  } else if (std::isinf(v)) {
    warnOnce(warned, key, "infinite");
  } else if (v < 0) {
    warnOnce(warned, key, "negative");
  } else {
    return v;
  }
  return 0;
}

void Stats::begin(Instant t) {
  // The count stops at the largest value instead of wrapping around.
  const std::int64_t n = count();
  // Written through, together with any figures still unsaved.
  d_.setInteger(kCount, n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n);
  savedAt_ = t;
  unsaved_ = false;
  last_ = t;
  counted_ = 0;
}

void Stats::started() { counting_ = true; }

void Stats::tick(Instant t) {
  if (!last_) return;
  const Duration step = t - *last_;
  if (step > 0 && step <= maxGap) {
    Prefs::Dictionary figures{{std::string(kTotal), total() + step}};
    counted_ += step;
    if (longest() <= counted_) figures.emplace(std::string(kLongest), counted_);
    d_.setValuesDeferred(figures);
    unsaved_ = true;
  }
  // A dropped step still moves the starting point, so counting goes on from t.
  if (step != 0) last_ = t;
  // A clock set back restarts the minute rather than holding the figures back.
  if (unsaved_ && (!savedAt_ || t - *savedAt_ >= saveEvery || t < *savedAt_)) save(t);
}

void Stats::save(Instant t) {
  if (!unsaved_) return;
  // A failed write leaves the figures in the store's memory; they go out
  // with its next write, and this one is not retried before a minute passes.
  d_.flush();
  savedAt_ = t;
  unsaved_ = false;
}

void Stats::skip(Instant t) {
  if (last_) last_ = t;
}

void Stats::pause(Instant t) {
  tick(t);
  save(t);
  last_.reset();
}

void Stats::resume(Instant t) {
  if (!last_ && counting_) last_ = t;
}

void Stats::finish(Instant t) {
  tick(t);
  save(t);
  last_.reset();
  counting_ = false;
}

double Stats::total() const { return figure(kTotal, warnedTotal_); }

std::int64_t Stats::count() const {
  // Read as a double too: an infinite count would otherwise saturate.
  if (figure(kCount, warnedCount_) == 0) return 0;
  return d_.integerForKey(kCount);
}

double Stats::longest() const { return figure(kLongest, warnedLongest_); }

}  // namespace kr
