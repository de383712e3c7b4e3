// One launch, seen by the user manager's units and by the periodic check in
// either order, is reported once; separate launches each once.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/launch_reports.h"

namespace kr {
namespace {

// "u:X" a unit of X appears, "c:X,Y" a check finds X and Y ("c:" nothing).
// The names reported, in order.
std::vector<std::string> replay(const std::vector<std::string>& events) {
  LaunchReports reports;
  std::vector<std::string> out;
  for (const std::string& e : events) {
    const std::string rest = e.substr(2);
    if (e.starts_with("u:")) {
      if (reports.unitAppeared(rest)) out.push_back(rest);
      continue;
    }
    std::vector<std::string> found;
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t comma = rest.find(',', at);
      found.push_back(rest.substr(at, comma - at));
      at = comma == std::string::npos ? rest.size() : comma + 1;
    }
    for (const std::string& name : reports.checkFound(found)) out.push_back(name);
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<std::string> events;
  std::vector<std::string> reported;
};

TEST(LaunchReports, EachLaunchIsReportedOnce) {
  const Case cases[] = {
      {"from a terminal: the check alone", {"c:", "c:Lungo", "c:"}, {"Lungo"}},
      {"a unit whose program is gone by the check", {"u:Caffeine", "c:", "c:"}, {"Caffeine"}},
      {"the unit first, then the check", {"u:Amphetamine", "c:Amphetamine"}, {"Amphetamine"}},
      {"the check first, then the unit", {"c:Amphetamine", "u:Amphetamine"}, {"Amphetamine"}},
      {"the unit just before a check that does not see the program yet",
       {"u:Amphetamine", "c:", "c:Amphetamine"},
       {"Amphetamine"}},
      {"two launches in units, one program found",
       {"u:Caffeine", "u:Caffeine", "c:Caffeine"},
       {"Caffeine", "Caffeine"}},
      {"a later unit of the same rival is a new launch",
       {"c:Lungo", "c:", "u:Lungo"},
       {"Lungo", "Lungo"}},
      {"a unit long gone does not hide a later program",
       {"u:Lungo", "c:", "c:", "c:Lungo"},
       {"Lungo", "Lungo"}},
      {"others in the same check are reported",
       {"u:Amphetamine", "c:Amphetamine,Lungo"},
       {"Amphetamine", "Lungo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(replay(c.events), c.reported);
  }
}

}  // namespace
}  // namespace kr
