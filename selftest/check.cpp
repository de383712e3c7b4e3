#include <ostream>

#include "selftest/selftest.h"

namespace kr::SelfTest {

void check(std::ostream& out, std::string_view label, bool result, std::string_view detail) {
  out << (result ? "✓" : "✗") << ' ' << label;
  if (!detail.empty()) out << "（" << detail << "）";
  // One flush per line: if a later check brings the process down, the lines
  // before it are already out.
  out << '\n' << std::flush;
  if (!result) ok = false;
}

}  // namespace kr::SelfTest
