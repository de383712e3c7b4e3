#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kr {

// A label is a short one-line text that another program or file chose and
// that the state text, the tooltip and the menu show: a hold's reason, an
// application's name. These are its rules, the same wherever one is read.

// The longest label, in characters.
inline constexpr std::size_t kMaxLabelChars = 40;

// The next character of UTF-8 text at `at`, which it moves past; nothing
// (with `at` unmoved) for a malformed, overlong or surrogate sequence.
std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& at);

// Whether `text` is a label as it stands: well-formed UTF-8 of 1 to
// kMaxLabelChars characters, with no control character, line or paragraph
// separator, byte-order mark or mark that turns the direction of the text
// around it; not a combining mark first (it would join the text before it);
// and not blanks alone.
bool validLabel(std::string_view text);

// `text` made into a label: each malformed byte, refused character and
// leading combining mark becomes `replacement` (nothing when it is empty); a
// text longer than kMaxLabelChars keeps its first characters and ends in
// `ellipsis` within the bound (or is simply cut when `ellipsis` is empty).
// Empty when nothing showable is left, else validLabel holds for it.
std::string fittedLabel(std::string_view text, std::string_view replacement,
                        std::string_view ellipsis);

}  // namespace kr
