#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/time.h"
#include "services/activity_counters.h"

namespace kr {

// Turns a measure taken at each periodic check into a source's edges: active
// once it was above its limit at kChecksToStart checks in a row, ended once
// it was at or below at kChecksToEnd in a row, so that a short burst starts
// nothing and a short pause ends nothing.
class Hysteresis {
 public:
  static constexpr int kChecksToStart = 2;
  static constexpr int kChecksToEnd = 6;

  // One check's measure; true: above the limit. Returns the new state when
  // it changed.
  std::optional<bool> measured(bool above);
  // A check that measured nothing: the run in progress counts from anew.
  void interrupted() { run_ = 0; }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  int run_ = 0;  // checks in a row that speak against the state
};

// The bytes received plus sent per second by every interface but loopback,
// measured between two consecutive readings. The first reading, the one
// after a wake and the one after a counter went backwards (an interface went
// away or was made anew) only take a reading; an interface that appears
// counts from its first reading on.
class NetworkMeter {
 public:
  // True or false when the source turned active or ended.
  std::optional<bool> reading(const std::vector<InterfaceBytes>& interfaces, Instant now,
                              std::int64_t kibPerSecond);
  // The next reading only takes a reading (a wake: time passed unseen).
  void restart() { last_.reset(); }
  bool active() const { return state_.active(); }

 private:
  struct Last {
    std::vector<InterfaceBytes> interfaces;
    Instant at = 0;
  };
  std::optional<bool> interrupted();
  std::optional<Last> last_;
  Hysteresis state_;
};

// The share of all processors' time that was not idle, between two readings,
// by the same rules as NetworkMeter.
class ProcessorMeter {
 public:
  std::optional<bool> reading(std::optional<ProcessorTime> time, std::int64_t percent);
  void restart() { last_.reset(); }
  bool active() const { return state_.active(); }

 private:
  std::optional<ProcessorTime> last_;
  Hysteresis state_;
};

}  // namespace kr

namespace kr {

// The network source: /proc/net/dev read once per check through a
// descriptor kept open, measured by a NetworkMeter.
class NetworkActivity {
 public:
  explicit NetworkActivity(std::filesystem::path file = kNetDevFile);
  // One check: true or false when the source turned active or ended. A file
  // that cannot be read only takes a reading, the next one afresh.
  std::optional<bool> check(Instant now, std::int64_t kibPerSecond);
  void restart() { meter_.restart(); }
  bool active() const { return meter_.active(); }

 private:
  KernelCounterFile file_;
  NetworkMeter meter_;
};

// The processor source: the first line of /proc/stat, the same way.
class ProcessorActivity {
 public:
  explicit ProcessorActivity(std::filesystem::path file = kProcStatFile);
  std::optional<bool> check(std::int64_t percent);
  void restart() { meter_.restart(); }
  bool active() const { return meter_.active(); }

 private:
  KernelCounterFile file_;
  ProcessorMeter meter_;
};

}  // namespace kr
