#pragma once

// A process that looks like another keep-awake application: /bin/sleep
// copied under the rival's program name and started from there.
//
// The application looks at every process of the user, so rivals that other
// tests start at the same time are seen too. These tests use identifiers
// that no other test starts, and skip where a rival of someone else's is
// already running (foreignRivals()).

#include <filesystem>
#include <string>
#include <vector>

#include "services/rivals.h"
#include "tests/support/child_process.h"

namespace kr::test {

// Rivals that run now, started by someone else.
inline std::vector<std::string> foreignRivals() { return Others::running(); }

inline ChildProcess startProgramNamed(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("KR_TEST_DIR")) / "bin";
  std::filesystem::create_directories(dir);
  const std::filesystem::path program = dir / name;
  if (!std::filesystem::exists(program)) std::filesystem::copy_file("/bin/sleep", program);
  return ChildProcess({program.string(), "600"});
}

}  // namespace kr::test
