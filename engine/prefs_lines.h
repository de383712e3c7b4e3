#pragma once

#include <string>
#include <string_view>

#include "engine/prefs.h"

// The text of a preferences file: one key=value line per value.
//
// Reading: a line's key is everything before its first '=', with %XX escapes
// decoded; a CR before the line's LF is not part of the value. Values are
// booleans (true/false, yes/no, on/off, in any case), decimal integers, or
// doubles (with '.', an exponent, inf or nan); any other value is text.
// Lines starting with '#', lines without '=' and undecodable keys are
// skipped. Of several lines with the same key the last typed one counts, so
// that a stray line of text never hides a number or a switch; the last text
// counts only where no line of the key is typed.
//
// Writing changes only the lines of the keys it writes, so lines of other
// programs, comments and values this store does not understand stay byte for
// byte. A written key replaces the last line with that key, keeping that
// line's own end (CRLF or LF); a key without a line is appended, ending as
// the file's first line does (LF in a new file).
namespace kr::PrefsLines {

Prefs::Dictionary parse(std::string_view text);

// A value as a line holds it. Text keeps everything but line breaks and NUL,
// which would end or break its line.
std::string format(const Prefs::Value& value);

// `text` with the lines of `changes` put in.
std::string rewrite(std::string_view text, const Prefs::Dictionary& changes);

}  // namespace kr::PrefsLines
