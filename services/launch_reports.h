#pragma once

#include <set>
#include <string>
#include <vector>

namespace kr {

// Two sources see launches of other applications: the user manager's new
// app-* units, the moment they appear, and the comparison of the running
// programs at each periodic check, which also sees programs started from a
// terminal. A launch in a unit is usually seen by both, in either order
// (a launcher makes the scope before or after the program starts); this
// reports it once. Launches are told apart by the rival's display name.
class LaunchReports {
 public:
  // A unit of `name` appeared. True when this launch is to be reported;
  // false when the last check already reported it.
  bool unitAppeared(const std::string& name);

  // The names whose programs a check found started since the previous
  // check: those to report, without the ones their units already did.
  std::vector<std::string> checkFound(const std::vector<std::string>& names);

 private:
  // Reported from units and not yet matched by a check: since the last
  // check, and from the interval before it (a unit may precede the program
  // it runs by a moment that straddles a check).
  std::multiset<std::string> byUnits_;
  std::multiset<std::string> byUnitsBefore_;
  // Reported by the last check; their units may still follow.
  std::multiset<std::string> byCheck_;
};

}  // namespace kr
