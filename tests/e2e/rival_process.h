#pragma once

// A process that looks like another keep-awake application: /bin/sleep
// copied under the rival's program name and started from there.

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace kr::test {

inline ChildProcess startProgramNamed(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("KR_TEST_DIR")) / "bin";
  std::filesystem::create_directories(dir);
  const std::filesystem::path program = dir / name;
  if (!std::filesystem::exists(program)) std::filesystem::copy_file("/bin/sleep", program);
  return ChildProcess({program.string(), "600"});
}

}  // namespace kr::test
