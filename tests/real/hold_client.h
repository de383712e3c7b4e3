#pragma once

// A plain client of the desktop's services (python3-dbus), holding what its
// script takes until it is stopped, and what `kavunaruro --others` lists.
//
//   kr::test::HoldClient client("gnome", "sm.Inhibit(...)");  // run with `bus` set
//   client.holding()              // the script took its holds
//   client.stop()                 // it quits: its connection and holds go
//   kr::test::othersListed()      // the lines of --others; nullopt when it failed

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"

namespace kr::test {

class HoldClient {
 public:
  // `takes` runs with `session` and `system` (dbus.SessionBus and
  // dbus.SystemBus, each opened when the script names it) and `dbus` at hand.
  HoldClient(const std::string& name, const std::string& takes)
      : out_(freshFile(testDir() / (name + "-client.out"))),
        process_({"/usr/bin/python3", "-c",
                  "import sys, time, dbus, dbus.service\n"
                  "session = dbus.SessionBus() if 'session' in sys.argv[1] else None\n"
                  "system = dbus.SystemBus() if 'system' in sys.argv[1] else None\n"
                  "exec(sys.argv[1])\n"
                  "print('held', flush=True)\n"
                  "while True: time.sleep(3600)\n",
                  takes},
                 {}, out_.string()) {}

  bool holding(std::chrono::milliseconds timeout = kAppTimeout) {
    return eventually([&] { return fileText(out_).find("held") != std::string::npos; }, timeout);
  }
  std::string output() const { return fileText(out_); }
  void stop() { process_.stop(); }

 private:
  // An earlier client's "held" must not count for this one.
  static std::filesystem::path freshFile(std::filesystem::path file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return file;
  }

  std::filesystem::path out_;
  ChildProcess process_;
};

// The lines `kavunaruro --others` prints (with `args` after it); nullopt,
// with the reason in `failure`, when it did not exit with 0.
inline std::optional<std::vector<std::string>> othersListed(std::string* failure = nullptr,
                                                            std::vector<std::string> args = {}) {
  args.insert(args.begin(), "--others");
  const CommandResult r = runCommand(args);
  if (r.status != 0) {
    if (failure) *failure = "exit " + std::to_string(r.status) + ": " + r.err;
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until --others lists exactly `expected`; what it listed last.
inline std::vector<std::string> othersSoon(const std::vector<std::string>& expected, bool& matched,
                                           std::chrono::milliseconds timeout = kAppTimeout) {
  std::vector<std::string> last;
  matched = eventually(
      [&] {
        std::string failure;
        const auto listed = othersListed(&failure);
        last = listed ? *listed : std::vector<std::string>{failure};
        return listed == expected;
      },
      timeout);
  return last;
}

}  // namespace kr::test
