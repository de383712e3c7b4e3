#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kr {

// What can call for an automatic session.
enum class SourceKind {
  mains,
  fullscreen,
  media,
  application,
  command,
  process,
  caller,
  schedule,
  remote,
  network,
  processor,
};

// One source: its kind and, where a kind has several at once (applications,
// holds), which one.
struct SourceKey {
  SourceKind kind = SourceKind::caller;
  std::uint64_t id = 0;
  bool operator==(const SourceKey&) const = default;
};

// The sources that are active now, in the order they turned active, and
// which of them a stop by hand or a low battery has set aside. A source set
// aside stays so until it ends: only a source that turns active afresh may
// start a session again.
//
// An end settles before it counts: a source that ended stays active for
// kSettle seconds, and one that turns active again meanwhile is the same
// source as before, with its place and whatever set it aside. So a player
// flapping between playing and paused, or a window left and entered again,
// neither ends the session nor starts a new one.
class ActiveSources {
 public:
  static constexpr Duration kSettle = 2.0;

  // A source reports that it is active. True when this changed anything (a
  // new source, or a new label for one already active).
  bool turnActive(SourceKey key, std::string label);
  // A source reports at `now` that it ended: it counts until now + kSettle
  // unless it turns active again first. True when it was active and not
  // ending already.
  bool end(SourceKey key, Instant now);
  // Drops the sources whose end has settled by `now`. True when any went.
  bool settle(Instant now);
  // When the earliest pending end settles; nothing without one.
  std::optional<Instant> nextSettle() const;
  // Sets aside every source active now.
  void suppressAll();

  // Whether the source is active and set aside.
  bool suppressed(SourceKey key) const;
  // Whether any active source is not set aside.
  bool anyFree() const;
  // The label of the first source that turned active and is not set aside;
  // empty without one.
  std::string keeper() const;
  bool empty() const { return active_.empty(); }

 private:
  struct Entry {
    SourceKey key;
    std::string label;
    bool suppressed = false;
    // When its end settles; nothing while it is active.
    std::optional<Instant> settlesAt;
  };
  std::vector<Entry> active_;
};

}  // namespace kr
