#pragma once

// Runs the built kavunaruro with control flags, as a user's terminal or key
// binding would, and collects what it says.
//
//   auto r = kr::test::runCommand({"--start", "90m"});   // r.status, r.out, r.err
//   auto r = kr::test::runCommand({"--status"}, {"DBUS_SESSION_BUS_ADDRESS"});  // env as
//   ChildProcess

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"

namespace kr::test {

struct CommandResult {
  int status = -1;  // -1: still running after the timeout (then killed)
  std::string out;
  std::string err;
};

inline std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline CommandResult runCommand(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
  const std::filesystem::path out = testDir() / "command.out";
  const std::filesystem::path err = testDir() / "command.err";
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err.string(),
                                   KR_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv, env, out.string());
  CommandResult r;
  // Far longer than the command's own reply timeout: a hang shows as -1.
  r.status = p.wait(std::chrono::seconds(30)).value_or(-1);
  r.out = fileText(out);
  r.err = fileText(err);
  return r;
}

}  // namespace kr::test
