/*
 * Keeps one entry per active source in a vector whose order is the order of turning active. An end
 * only sets a deadline on the entry; settle() removes it later, so the owner has to call settle()
 * once the time from nextSettle() has come.
 */
#include "app/automatic.h"

#include <algorithm>
#include <utility>

namespace kr {

bool ActiveSources::turnActive(SourceKey key, std::string label) {
  const auto it =
      std::find_if(active_.begin(), active_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == active_.end()) {
    // Appended at the back, because keeper() takes the first free entry as the oldest.
    active_.push_back({key, std::move(label), false, std::nullopt});
    return true;
  }
  // Back before its end settled, or a report repeated: it keeps its place
  // and whatever set it aside.
  it->settlesAt.reset();
  if (it->label == label) return false;
  it->label = std::move(label);
  return true;
}

bool ActiveSources::end(SourceKey key, Instant now) {
  const auto it =
      std::find_if(active_.begin(), active_.end(), [&](const Entry& e) { return e.key == key; });
  // An end repeated keeps the moment of the first.
  if (it == active_.end() || it->settlesAt) return false;
  // An end at 10.0 settles at 12.0, and settle(12.0) already drops it.
  it->settlesAt = now + kSettle;
  return true;
}

bool ActiveSources::settle(Instant now) {
  // The set-aside mark goes with the entry, so the same key starts free next time.
  return std::erase_if(active_,
                       [&](const Entry& e) { return e.settlesAt && *e.settlesAt <= now; }) > 0;
}

std::optional<Instant> ActiveSources::nextSettle() const {
  std::optional<Instant> next;
  for (const Entry& e : active_)
    if (e.settlesAt && (!next || *e.settlesAt < *next)) next = e.settlesAt;
  return next;
}

void ActiveSources::suppressAll() {
  // Entries still waiting for their end to settle are marked too.
  for (Entry& e : active_) e.suppressed = true;
}

bool ActiveSources::suppressed(SourceKey key) const {
  return std::any_of(active_.begin(), active_.end(),
                     [&](const Entry& e) { return e.key == key && e.suppressed; });
}

bool ActiveSources::anyFree() const {
  return std::any_of(active_.begin(), active_.end(), [](const Entry& e) { return !e.suppressed; });
}

std::string ActiveSources::keeper() const {
  for (const Entry& e : active_)
    if (!e.suppressed) return e.label;
  return {};
}

}  // namespace kr
