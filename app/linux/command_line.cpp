/*
 * Yields an empty optional, whatever the arguments are.
 */
#include "app/linux/entry.h"

namespace kr {

std::optional<int> commandLineMode(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace kr
