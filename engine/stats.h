#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"
#include "engine/prefs.h"

namespace kr {

// Usage statistics kept in the preferences store: "statTotal" (seconds),
// "statCount" (sessions begun) and "statLongest" (seconds). Time is counted in
// steps between consecutive instants; a step counts when 0 < step <= maxGap.
//
// Every figure is in the store at once, so the very next read sees it, but
// the steps of a running session reach the disk at most once per saveEvery:
// a crash loses at most that much counted time. The start of a session, a
// sleep and the end of a session are always written through.
class Stats {
 public:
  static constexpr Duration maxGap = 60;
  static constexpr Duration saveEvery = 60;

  explicit Stats(Prefs& d);

  void begin(Instant t);
  void started();
  void tick(Instant t);
  void skip(Instant t);
  void pause(Instant t);
  void resume(Instant t);
  void finish(Instant t);

  // Stored figures that no counting can produce (not a number, infinite,
  // negative) read as 0, with a warning in the log, and are overwritten by
  // the next figure counted.
  double total() const;
  std::int64_t count() const;
  double longest() const;

 private:
  double figure(std::string_view key, bool& warned) const;
  // Writes the figures through when there are unsaved steps.
  void save(Instant t);

  Prefs& d_;
  std::optional<Instant> last_;
  Duration counted_ = 0;
  bool counting_ = false;
  std::optional<Instant> savedAt_;  // when the figures last went to disk
  bool unsaved_ = false;            // steps counted since then
  mutable bool warnedTotal_ = false;
  mutable bool warnedCount_ = false;
  mutable bool warnedLongest_ = false;
};

}  // namespace kr
