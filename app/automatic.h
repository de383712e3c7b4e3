#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
class ActiveSources {
 public:
  // A source reports that it is active. True when this changed anything (a
  // new source, or a new label for one already active).
  bool turnActive(SourceKey key, std::string label);
  // A source reports that it ended. True when it was active.
  bool end(SourceKey key);
  // Sets aside every source active now.
  void suppressAll();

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
  };
  std::vector<Entry> active_;
};

}  // namespace kr
