/*
 * Turns kernel counters into start and end edges for the network and processor sources. A check
 * reads the counter file, parses it, compares the result with the reading kept from the check
 * before, and hands one above-or-not answer to Hysteresis. A reading without a usable predecessor
 * clears the run being counted but leaves the active state as it was.
 */
#include "app/activity_meter.h"

#include <algorithm>
#include <utility>

namespace kr {

std::optional<bool> Hysteresis::measured(bool above) {
  if (above != active_) {
    ++run_;
  } else {
    run_ = 0;
  }
  // The present state picks the threshold: an idle source flips on its second check in a row above
  // the limit, an active one on its sixth at or below.
  if (run_ < (active_ ? kChecksToEnd : kChecksToStart)) return std::nullopt;
  active_ = !active_;
  run_ = 0;
  return active_;
}

std::optional<bool> NetworkMeter::interrupted() {
  state_.interrupted();
  return std::nullopt;
}

std::optional<bool> NetworkMeter::reading(const std::vector<InterfaceBytes>& interfaces,
                                          Instant now, std::int64_t kibPerSecond) {
  // Swapped in before any return, so that even a rejected reading becomes the baseline for the
  // next one.
  std::optional<Last> last = std::exchange(last_, Last{interfaces, now});
  if (!last || now <= last->at) return interrupted();
  std::uint64_t moved = 0;
  for (const InterfaceBytes& before : last->interfaces) {
    const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const InterfaceBytes& i) { return i.name == before.name; });
    // Gone, or counting again from nothing: this reading starts afresh.
    if (it == interfaces.end() || it->bytes < before.bytes) return interrupted();
    moved += it->bytes - before.bytes;
  }
  // The check above guarantees a positive interval. With 307,200 bytes in 2 s the rate is 153,600,
  // above a limit of 100 KiB/s (102,400).
  const double perSecond = static_cast<double>(moved) / (now - last->at);
  return state_.measured(perSecond > static_cast<double>(kibPerSecond) * 1024.0);
}

std::optional<bool> ProcessorMeter::reading(std::optional<ProcessorTime> time,
                                            std::int64_t percent) {
  const std::optional<ProcessorTime> last = std::exchange(last_, time);
  // A missing time has already replaced last_, so the reading after it is refused too.
  if (!last || !time || time->total <= last->total || time->busy < last->busy) {
    state_.interrupted();
    return std::nullopt;
  }
  const auto busy = static_cast<double>(time->busy - last->busy);
  const auto total = static_cast<double>(time->total - last->total);
  // Multiplied out instead of divided: 60 busy of 100 gives 6000 against 5000 at 50 percent; an
  // equal share is not above.
  return state_.measured(busy * 100.0 > total * static_cast<double>(percent));
}

}  // namespace kr

namespace kr {

namespace {

// Room for the interfaces of a busy host; the first line of /proc/stat is
// far shorter than its limit.
constexpr std::size_t kNetDevLimit = std::size_t{64} * 1024;
constexpr std::size_t kCpuLineLimit = 512;

}  // namespace

NetworkActivity::NetworkActivity(std::filesystem::path file)
    : file_(std::move(file), kNetDevLimit) {}

std::optional<bool> NetworkActivity::check(Instant now, std::int64_t kibPerSecond) {
  const std::optional<std::string_view> text = file_.read();
  if (!text) {
    meter_.restart();
    return std::nullopt;
  }
  return meter_.reading(parseNetDev(*text), now, kibPerSecond);
}

ProcessorActivity::ProcessorActivity(std::filesystem::path file)
    : file_(std::move(file), kCpuLineLimit) {}

std::optional<bool> ProcessorActivity::check(std::int64_t percent) {
  const std::optional<std::string_view> text = file_.read();
  return meter_.reading(text ? parseProcessorLine(*text) : std::nullopt, percent);
}

}  // namespace kr
