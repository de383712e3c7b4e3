#pragma once

// RunningApp: the built kavunaruro started by a test on the harness's
// private buses, plus the files it keeps.
//
//   kr::test::RunningApp app({"FOO=bar"});      // env changes as for ChildProcess
//   app.waitUntilOwned(bus)                     // the application ID is owned on the bus
//   app.process()                               // the ChildProcess
//
//   kr::test::writeSettings({{"startAtLaunch", "false"}});
//   kr::test::storedSettings()["statCount"]      // "1"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linux/bus/bus.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"

namespace kr::test {

inline constexpr const char* kApplicationId = "org.kavunaruro.KavunaRuro";
inline constexpr std::chrono::milliseconds kAppTimeout = std::chrono::seconds(20);

// The longest that the running copy may take to answer, in the tests that
// time its answers under load: 250 ms, or 1 s for a build with the
// sanitizers (the test is built as the program is), which run it several
// times slower.
#if defined(__SANITIZE_ADDRESS__)
#define KR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_TEST_SANITIZED 1
#endif
#endif
#ifdef KR_TEST_SANITIZED
inline constexpr std::chrono::milliseconds kAnswerBound = std::chrono::seconds(1);
#else
inline constexpr std::chrono::milliseconds kAnswerBound = std::chrono::milliseconds(250);
#endif

inline std::filesystem::path testDir() { return std::getenv("KR_TEST_DIR"); }

inline std::filesystem::path settingsFile() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "kavunaruro" /
         "org.kavunaruro.KavunaRuro.conf";
}

inline std::filesystem::path autostartEntry() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
         "org.kavunaruro.KavunaRuro.desktop";
}

inline void writeSettings(std::initializer_list<std::pair<const char*, const char*>> values) {
  std::filesystem::create_directories(settingsFile().parent_path());
  std::ofstream out(settingsFile());
  for (const auto& [key, value] : values) out << key << '=' << value << '\n';
}

inline std::map<std::string, std::string> storedSettings() {
  std::map<std::string, std::string> out;
  std::ifstream in(settingsFile());
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Polls until pred() holds or the timeout passes; the last result.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = kAppTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class RunningApp {
 public:
  // Starts the executable; stderr goes to `stderrPath` when given.
  explicit RunningApp(const std::vector<std::string>& env = {}, const std::string& stderrPath = {})
      : process_(stderrPath.empty() ? ChildProcess({KR_EXECUTABLE}, withSanitizerOptions(env))
                                    : ChildProcess({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"",
                                                    KR_EXECUTABLE, stderrPath},
                                                   withSanitizerOptions(env))) {}

  // Runs `argv` instead of the executable itself: a shell line that ends
  // by exec'ing the program, for instance.
  static RunningApp startedAs(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}) {
    return RunningApp(ChildProcess(argv, withSanitizerOptions(env)));
  }

  ChildProcess& process() { return process_; }
  pid_t pid() const { return process_.pid(); }

  // Waits until the application ID is owned by this process.
  bool waitUntilOwned(sd_bus* bus) {
    return eventually([&] { return ownerPid(bus) == process_.pid(); });
  }

  // The unique name of the connection that owns the application ID.
  static std::string owner(sd_bus* bus) { return nameOwner(bus, kApplicationId); }

  static pid_t ownerPid(sd_bus* bus) {
    const std::string unique = owner(bus);
    if (unique.empty()) return -1;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", error.get(),
                           &reply, "s", unique.c_str()) < 0)
      return -1;
    BusMessage owned(reply);
    std::uint32_t pid = 0;
    if (sd_bus_message_read(reply, "u", &pid) < 0) return -1;
    return static_cast<pid_t>(pid);
  }

 private:
  explicit RunningApp(ChildProcess process) : process_(std::move(process)) {}

  // Under LD_PRELOAD (the wall clock preload) the sanitizer runtime is no longer
  // first in the library list, which it otherwise refuses.
  static std::vector<std::string> withSanitizerOptions(std::vector<std::string> env) {
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* current = std::getenv("ASAN_OPTIONS"); current && *current)
      asan += std::string(":") + current;
    env.insert(env.begin(), asan);
    return env;
  }

  ChildProcess process_;
};

}  // namespace kr::test
