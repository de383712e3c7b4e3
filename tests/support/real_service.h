#pragma once

// RealService: a desktop's own service program (not a double), started by a
// test in a folder of its own under the harness's temporary directory, with
// its output kept there, and stopped by pid when the test ends.
//
//   kr::test::RealService proxy("screensaver-proxy",
//                               {"/usr/libexec/gsd-screensaver-proxy"},
//                               {"XDG_CURRENT_DESKTOP=GNOME"});
//   proxy.folder()            // its working directory (HOME is the harness's)
//   proxy.log()               // what it wrote to stdout and stderr so far
//   proxy.kill(SIGKILL)       // false once it has ended
//   proxy.stop()              // SIGTERM, a grace period, then SIGKILL; reaped
//
//   if (!kr::test::installed("/usr/libexec/gsd-screensaver-proxy"))
//     GTEST_SKIP() << …;     // where scripts/deps.sh has not installed it
//
// The tests wait for what the service does (its name on the bus, an entry in
// its list), never for a fixed time: real services answer on their own
// schedule.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/support/child_process.h"

namespace kr::test {

inline bool installed(const std::filesystem::path& program) {
  return ::access(program.c_str(), X_OK) == 0;
}

class RealService {
 public:
  RealService(std::string name, std::vector<std::string> argv,
              const std::vector<std::string>& env = {})
      : folder_(baseFolder() / name) {
    std::filesystem::create_directories(folder_);
    // The shell only sets the folder and the output, then becomes the
    // service, so that pid() is the service's own.
    std::vector<std::string> line{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >log 2>&1",
                                  folder_.string()};
    for (std::string& arg : argv) line.push_back(std::move(arg));
    process_ = ChildProcess(line, env);
  }

  const std::filesystem::path& folder() const { return folder_; }
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  bool kill(int sig) const { return process_.kill(sig); }
  ChildProcess& process() { return process_; }
  void stop() { process_.stop(); }

  std::string log() const {
    std::ifstream in(folder_ / "log");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  static std::filesystem::path baseFolder() {
    const char* dir = std::getenv("KR_TEST_DIR");
    return std::filesystem::path(dir ? dir : "/tmp") / "services";
  }

  std::filesystem::path folder_;
  ChildProcess process_;
};

}  // namespace kr::test
