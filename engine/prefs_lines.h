#pragma once

#include <string>
#include <string_view>

#include "engine/prefs.h"

// The text of a preferences file: one key=value line per value.
//
// Reading: a line's key is everything before its first '=', with %XX escapes
// decoded; a CR before the line's LF is not part of the value. Values are
// booleans (true/false, yes/no, on/off, in any case), decimal integers, or
// doubles (with '.', an exponent, inf or nan). Lines starting with '#',
// lines without '=', undecodable keys and values not understood are skipped;
// of several lines with the same key the last understood one counts.
//
// Writing changes only the lines of the keys it writes, so lines of other
// programs, comments and values this store does not understand stay byte for
// byte. A written key replaces the last line with that key, keeping that
// line's own end (CRLF or LF); a key without a line is appended, ending as
// the file's first line does (LF in a new file).
namespace kr::PrefsLines {

Prefs::Dictionary parse(std::string_view text);

// `text` with the lines of `changes` put in.
std::string rewrite(std::string_view text, const Prefs::Dictionary& changes);

}  // namespace kr::PrefsLines
