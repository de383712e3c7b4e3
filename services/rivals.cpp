/*
 * Turns identifiers of running processes into display names of known keep-awake apps through one
 * fixed table, whose keys also settle ambiguous unit names in running_programs.cpp.
 */
#include "services/rivals.h"

#include <algorithm>

#include "services/running_programs.h"

namespace kr::Others {

const std::map<std::string, std::string>& known() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::map<std::string, std::string> table{
      {"com.if.Amphetamine", "Amphetamine"},
      {"info.marcel-dierkes.KeepingYouAwake", "KeepingYouAwake"},
      {"com.lightheadsw.Caffeine", "Caffeine"},
      {"com.intelliscapesolutions.caffeine", "Caffeine"},
      {"com.sindresorhus.Lungo", "Lungo"},
      {"caffeine", "Caffeine"},
      {"caffeine-indicator", "Caffeine"},
      {"caffeine-ng", "Caffeine"},
  };
  return table;
}

std::vector<std::string> names(const std::vector<std::string>& ids) {
  const auto& table = known();
  std::vector<std::string> found;
  for (const auto& id : ids) {
    if (auto it = table.find(id); it != table.end()) found.push_back(it->second);
  }
  // std::string orders by unsigned bytes, which for UTF-8 is code point order.
  std::sort(found.begin(), found.end());
  // Drops only adjacent equals, hence the sort first: "caffeine" and "caffeine-ng" both give
  // "Caffeine", which is left once.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<std::string> running() { return names(runningIdentifiers()); }

}  // namespace kr::Others
