#include "services/launch_reports.h"

#include <utility>

namespace kr {
namespace {

bool takeOne(std::multiset<std::string>& from, const std::string& name) {
  const auto it = from.find(name);
  if (it == from.end()) return false;
  from.erase(it);
  return true;
}

}  // namespace

bool LaunchReports::unitAppeared(const std::string& name) {
  if (takeOne(byCheck_, name)) return false;
  byUnits_.insert(name);
  return true;
}

std::vector<std::string> LaunchReports::checkFound(const std::vector<std::string>& names) {
  // Units of what the previous check found have had a whole interval to
  // appear; one that comes later is a launch of its own.
  byCheck_.clear();
  std::vector<std::string> report;
  for (const std::string& name : names) {
    if (takeOne(byUnitsBefore_, name) || takeOne(byUnits_, name)) continue;
    report.push_back(name);
    byCheck_.insert(name);
  }
  byUnitsBefore_ = std::exchange(byUnits_, {});
  return report;
}

}  // namespace kr
