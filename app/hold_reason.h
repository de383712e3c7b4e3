#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/label_text.h"

namespace kr {

// A hold's `why` names it in the state text: a label (base/label_text.h),
// 1 to 40 characters.
inline constexpr std::size_t kMaxHoldReasonChars = kMaxLabelChars;

// Whether the running copy takes `why` as it stands.
inline bool validHoldReason(std::string_view why) { return validLabel(why); }

// Makes `text` (a program or process name, which may hold any bytes) into a
// `why` the running copy accepts: each byte that is no valid UTF-8 and each
// character a label may not hold becomes '?', and only the first 40
// characters are kept. A `text` that shows nothing (empty, or blanks alone)
// gives `fallback`.
std::string holdReason(std::string_view text, std::string_view fallback);

// The base name of a program path: what follows the last '/'.
std::string_view programName(std::string_view path);

}  // namespace kr
