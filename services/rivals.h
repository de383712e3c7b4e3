#pragma once

// The other keep-awake applications that KavunaRuro warns about when they run
// beside it.

#include <map>
#include <string>
#include <vector>

namespace kr::Others {

// Application identifier (matched exactly) -> display name of a rival keep-awake app.
const std::map<std::string, std::string>& known();

// Display names of the known apps among ids: each once, sorted by code points.
std::vector<std::string> names(const std::vector<std::string>& ids);

// names(runningIdentifiers()): the known apps that run now.
std::vector<std::string> running();

}  // namespace kr::Others
