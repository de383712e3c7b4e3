#pragma once

// Runs the built kavunaruro with arguments and collects what it printed.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kr::test {

struct Finished {
  std::optional<int> status;  // nullopt: still running after the timeout (then killed)
  std::string out;
  std::string err;
};

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string testDir() {
  const char* dir = std::getenv("KR_TEST_DIR");
  return dir ? dir : "/tmp";
}

// Runs `program` as runKavunaruro below runs the built one.
inline Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           const std::string& stdoutPath = {},
                           std::chrono::seconds timeout = std::chrono::seconds(240)) {
  static int runs = 0;
  const std::string stem = testDir() + "/kavunaruro-run-" + std::to_string(++runs);
  const std::string outPath = stdoutPath.empty() ? stem + ".out" : stdoutPath;
  const std::string errPath = stem + ".err";
  // The shell only sends stderr to its own file, then becomes the program.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KR_STDERR\"", program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = env;
  environment.push_back("KR_STDERR=" + errPath);
  ChildProcess child(argv, environment, outPath);
  Finished done;
  done.status = child.wait(timeout);
  if (!done.status) child.stop();
  if (stdoutPath.empty()) done.out = readWhole(outPath);
  done.err = readWhole(errPath);
  return done;
}

// env: entries as ChildProcess takes them ("NAME=value" sets, "NAME" removes).
// stdoutPath: where standard output goes instead of a file of the run's own
// (out is then empty).
// timeout: how long it may run before it counts as hung.
inline Finished runKavunaruro(const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {},
                              const std::string& stdoutPath = {},
                              std::chrono::seconds timeout = std::chrono::seconds(240)) {
  return runProgram(KR_EXECUTABLE, args, env, stdoutPath, timeout);
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace kr::test
