#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "services/application_catalogue.h"

namespace kr {

// The facts of process `pid` under `proc` (normally /proc) when its real
// user is `me`; nothing for another user's process or one that ended.
std::optional<ProcessFacts> readProcessFacts(const std::filesystem::path& proc, long pid,
                                             unsigned me);

// The pids listed under `proc`, ascending.
std::vector<long> listProcesses(const std::filesystem::path& proc);

}  // namespace kr
