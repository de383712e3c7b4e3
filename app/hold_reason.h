#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kr {

// The running copy takes a `why` of 1 to 40 printable characters.
inline constexpr std::size_t kMaxHoldReasonChars = 40;

// Makes `text` (a program or process name, which may hold any bytes) into a
// `why` the running copy accepts: bytes that are no valid UTF-8, control
// characters, line separators and bidirectional marks each become '?', and
// only the first 40 characters are kept. An empty `text` gives `fallback`.
std::string holdReason(std::string_view text, std::string_view fallback);

// The base name of a program path: what follows the last '/'.
std::string_view programName(std::string_view path);

}  // namespace kr
