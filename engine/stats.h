#pragma once

#include <cstdint>
#include <optional>

#include "engine/prefs.h"
#include "base/time.h"

namespace kr {

// Usage statistics kept in the preferences store: "statTotal" (seconds),
// "statCount" (sessions begun) and "statLongest" (seconds). Time is counted in
// steps between consecutive instants; a step counts when 0 < step <= maxGap.
class Stats {
 public:
  static constexpr Duration maxGap = 60;

  explicit Stats(Prefs& d);

  void begin(Instant t);
  void started();
  void tick(Instant t);
  void skip(Instant t);
  void pause(Instant t);
  void resume(Instant t);
  void finish(Instant t);

  double total() const;
  std::int64_t count() const;
  double longest() const;

 private:
  Prefs& d_;
  std::optional<Instant> last_;
  Duration counted_ = 0;
  bool counting_ = false;
};

}  // namespace kr
