// kavunaruro -- COMMAND and --while PID against the built executable on
// private buses: the command's status as a shell gives it, signals passed on
// once, and the machine held awake for exactly the command's life, by the
// running copy or, without one, by the command's own copy.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// A command that runs until the file `go` (its first argument) exists, then
// exits 0; it writes its pid into `ready` (its second argument) first.
const char* const kWaitForGo = R"(
import os, sys, time
go, ready = sys.argv[1], sys.argv[2]
with open(ready + '.tmp', 'w') as f: f.write(str(os.getpid()))
os.rename(ready + '.tmp', ready)
while not os.path.exists(go): time.sleep(0.02)
)";

// A command that exits with 100+N at the first signal N of SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, once it has written its pid into `ready`.
const char* const kExitOnSignal = R"(
import os, signal, sys, time
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
    signal.signal(s, lambda n, f: os._exit(100 + n))
with open(sys.argv[1] + '.tmp', 'w') as f: f.write(str(os.getpid()))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
while True: time.sleep(1)
)";

// A command that counts the SIGINTs and SIGQUITs it gets (as a program that
// prints a report at Ctrl-\ does), marks the first with the file
// `ready`.interrupted, and exits with the count at SIGTERM.
const char* const kCountInterrupts = R"(
import os, signal, sys, time
count = 0
def interrupted(n, f):
    global count
    count += 1
    open(sys.argv[1] + '.interrupted', 'w').close()
signal.signal(signal.SIGINT, interrupted)
signal.signal(signal.SIGQUIT, interrupted)
signal.signal(signal.SIGTERM, lambda n, f: os._exit(count))
with open(sys.argv[1] + '.tmp', 'w') as f: f.write(str(os.getpid()))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
while True: time.sleep(0.01)
)";

bool present(const std::filesystem::path& p) { return std::filesystem::exists(p); }

class CommandRunnerE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    // The display kind goes on to the ScreenSaver double.
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    screensaver_ = startDouble(kScreenSaver);
    logind_ = startDouble(kLogind);
  }
  static void TearDownTestSuite() {
    notifications_.reset();
    gnome_.reset();
    screensaver_.reset();
    logind_.reset();
  }

  void SetUp() override {
    for (MockService* m : {notifications_.get(), gnome_.get(), screensaver_.get(), logind_.get()})
      ASSERT_TRUE(m && m->ready()) << (m ? m->name() : "a double") << " did not start";
    std::filesystem::remove_all(settingsFile().parent_path());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    const auto dir = testDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    go_ = dir / "go";
    ready_ = dir / "ready";
  }

  void TearDown() override { endCommand(); }

  // Ends the command that wrote its pid into `ready`, should it still run
  // (its runner was killed, or a signal never reached it).
  void endCommand() {
    if (!present(ready_)) return;
    const long left = std::strtol(fileText(ready_).c_str(), nullptr, 10);
    if (left > 0) ::kill(static_cast<pid_t>(left), SIGKILL);
    std::filesystem::remove(ready_);
  }

  // Starts `kavunaruro -- python3 -c kWaitForGo go ready` and waits until the
  // command runs.
  ChildProcess startWaiting(const std::vector<std::string>& env = {}) {
    ChildProcess runner(
        {KR_EXECUTABLE, "--", kPython, "-c", kWaitForGo, go_.string(), ready_.string()}, env);
    EXPECT_TRUE(eventually([&] { return present(ready_); })) << "the command did not start";
    return runner;
  }

  // The inhibitions of a double that are held under our name.
  static size_t ours(const MockService& service) {
    size_t n = 0;
    if (auto all = grants(service))
      for (const Grant& g : *all) n += g.who == "KavunaRuro";
    return n;
  }
  static size_t lockedBy(pid_t pid, const char* what) {
    size_t n = 0;
    if (auto all = grants(*logind_))
      for (const Grant& g : *all) n += static_cast<pid_t>(g.pid) == pid && g.what == what;
    return n;
  }

  static inline std::unique_ptr<MockService> notifications_, gnome_, screensaver_, logind_;
  Bus bus_;
  std::filesystem::path go_, ready_;
};

TEST_F(CommandRunnerE2E, ExitsWithTheCommandsStatusAsAShellGivesIt) {
  const std::filesystem::path plain = testDir() / "not-executable";
  std::ofstream(plain) << "exit 0\n";
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string err;  // a part of what it says, when it says anything
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "exit 0"}, 0, ""},
      {{"sh", "-c", "exit 3"}, 3, ""},
      {{"sh", "-c", "exit 255"}, 255, ""},
      {{"sh", "-c", "kill -TERM $$"}, 143, ""},
      {{"sh", "-c", "kill -KILL $$"}, 137, ""},
      {{"kr-no-such-command"}, 127, "kavunaruro: kr-no-such-command: command not found\n"},
      {{"/nonexistent/kr-command"}, 127, "command not found"},
      {{plain.string()}, 126, "Permission denied"},
      {{testDir().string()}, 126, ""},
      // The command's own arguments are never read as our flags.
      {{"sh", "-c", "exit 4", "--selftest", "--help"}, 4, ""},
      {{"--status"}, 127, "command not found"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, c.status) << c.command.front() << ": " << r.err;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(RunningApp::ownerPid(bus_.get()) > 0) << "the tray application was not started";
}

TEST_F(CommandRunnerE2E, ACallerThatIgnoresChildEndsStillGetsTheStatus) {
  // As a service manager or a daemon may start it: SIGCHLD ignored, which
  // the command inherits too.
  ChildProcess runner(
      {kPython, "-c",
       "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
       "os.execv(sys.argv[1], sys.argv[1:])",
       KR_EXECUTABLE, "--", kPython, "-c",
       "import signal, sys; sys.exit(3 if signal.getsignal(signal.SIGCHLD) == signal.SIG_IGN "
       "else 4)"});
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 3);
}

TEST_F(CommandRunnerE2E, TheCommandSharesTheStandardStreams) {
  const CommandResult r = runCommand({"--", "sh", "-c", "echo out; echo err >&2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST_F(CommandRunnerE2E, SignalsSentToItReachTheCommand) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    ChildProcess runner({KR_EXECUTABLE, "--", kPython, "-c", kExitOnSignal, ready_.string()});
    ASSERT_TRUE(eventually([&] { return present(ready_); })) << "the command did not start";
    ASSERT_TRUE(runner.kill(sig));
    // The command's own way of ending, so it was the command that got it;
    // the runner itself did not end by it.
    EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 100 + sig) << strsignal(sig);
    endCommand();
  }
}

TEST_F(CommandRunnerE2E, CtrlCAndCtrlBackslashOnTheTerminalReachTheCommandOnce) {
  // Ctrl-C sends SIGINT, Ctrl-\ SIGQUIT; neither ends the runner, which
  // stays with the command and leaves the machine held.
  for (const char key : {'\x03', '\x1c'}) {
    SCOPED_TRACE(key == '\x03' ? "Ctrl-C" : "Ctrl-\\");
    // A terminal of our own, with the runner as its session's leader in the
    // foreground: the key makes the kernel signal the whole foreground group.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    ChildProcess runner({"/bin/sh", "-c", "exec setsid --ctty \"$@\" <\"$0\" >/dev/null 2>&1",
                         terminal, KR_EXECUTABLE, "--", kPython, "-c", kCountInterrupts,
                         ready_.string()});
    ASSERT_TRUE(eventually([&] { return present(ready_); })) << "the command did not start";
    // The runner is held still until the command has taken the terminal's
    // signal, so that a second one could not merge with the first.
    ASSERT_TRUE(runner.kill(SIGSTOP));
    ASSERT_EQ(::write(master, &key, 1), 1);
    const std::filesystem::path interrupted = ready_.string() + ".interrupted";
    EXPECT_TRUE(eventually([&] { return present(interrupted); }));
    ASSERT_TRUE(runner.kill(SIGCONT));
    // The runner reads its signals lowest number first: whatever it made of
    // the key's signal reaches the command before this SIGTERM ends it.
    ASSERT_TRUE(runner.kill(SIGTERM));
    EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 1) << "signals the command got";
    ::close(master);
    endCommand();
    std::filesystem::remove(interrupted);
  }
}

TEST_F(CommandRunnerE2E, WithoutATrayCopyItHoldsTheInhibitionsForTheCommandsLife) {
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ChildProcess runner = startWaiting();
  EXPECT_TRUE(eventually([&] { return ours(*gnome_) == 1 && ours(*screensaver_) == 1; }));
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(eventually([&] { return ours(*gnome_) == 0 && ours(*screensaver_) == 0; }));
  EXPECT_FALSE(RunningApp::ownerPid(bus_.get()) > 0) << "the tray application was not started";
  // It asked the running copy first, without starting one, and released
  // both kinds itself before its connection closed.
  size_t asked = 0;
  size_t released = 0;
  for (const Seen& s : monitor.drain()) {
    asked += s.member == "Hold" && s.destination == kApplicationId && s.arg0 == "python3";
    released += s.member == "Uninhibit" || s.member == "UnInhibit";
  }
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(released, 2u);
  std::filesystem::remove(ready_);
}

TEST_F(CommandRunnerE2E, TheDisplaySettingOffHoldsOnlyTheSystemKind) {
  writeSettings({{"display", "false"}});
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ChildProcess runner = startWaiting();
  EXPECT_TRUE(eventually([&] { return ours(*gnome_) == 1; }));
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(eventually([&] { return ours(*gnome_) == 0; }));
  // Everything it sent has been seen once it has ended.
  size_t display = 0;
  for (const Seen& s : monitor.drain())
    display += s.member == "Inhibit" && s.destination == kScreenSaver.busName;
  EXPECT_EQ(display, 0u);
  std::filesystem::remove(ready_);
}

TEST_F(CommandRunnerE2E, WithoutASessionBusItHoldsLogindsLocks) {
  ChildProcess runner = startWaiting({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
  const pid_t pid = runner.pid();
  EXPECT_TRUE(
      eventually([&] { return lockedBy(pid, "sleep") == 1 && lockedBy(pid, "idle") == 1; }));
  EXPECT_EQ(ours(*gnome_), 0u);
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(
      eventually([&] { return lockedBy(pid, "sleep") == 0 && lockedBy(pid, "idle") == 0; }));
  std::filesystem::remove(ready_);
}

TEST_F(CommandRunnerE2E, KilledMidCommandItLeavesNothingHeld) {
  for (const bool sessionBus : {true, false}) {
    std::filesystem::remove(ready_);
    std::vector<std::string> env;
    if (!sessionBus) env = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    ChildProcess runner = startWaiting(env);
    const pid_t pid = runner.pid();
    const auto held = [&] {
      return sessionBus ? ours(*gnome_) + ours(*screensaver_)
                        : lockedBy(pid, "sleep") + lockedBy(pid, "idle");
    };
    ASSERT_TRUE(eventually([&] { return held() == 2; })) << "session bus: " << sessionBus;
    ASSERT_TRUE(runner.kill(SIGKILL));
    EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << "session bus: " << sessionBus;
    // The command still runs: the runner's end alone let go of them.
    const pid_t command = std::stoi(fileText(ready_));
    EXPECT_EQ(::kill(command, 0), 0);
    ::kill(command, SIGKILL);
  }
  std::filesystem::remove(ready_);
}

TEST_F(CommandRunnerE2E, BadInputIsOneLineAndChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--"}, 2},
      {{"--stop", "--", "true"}, 2},
      {{"--while", "0"}, 2},
      {{"--while", "banana"}, 2},
      {{"--while"}, 2},
      {{"--while", "-5"}, 2},
      {{"--while", "+5"}, 2},
      {{"--while", "99999999999"}, 2},
      {{"--while", ""}, 2},
      {{"--while", "1", "2"}, 2},
      // Well formed, but no copy runs (and no process has that id).
      {{"--while", "2147483647"}, 1},
      {{"--while", std::to_string(::getpid())}, 1},
  };
  for (const Case& c : cases) {
    const CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err.rfind("kavunaruro: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(ours(*gnome_), 0u);
  EXPECT_FALSE(RunningApp::ownerPid(bus_.get()) > 0) << "the tray application was not started";
}

// With the running copy, which holds for the command.

class WithTheTrayCopy : public CommandRunnerE2E {
 protected:
  void SetUp() override {
    CommandRunnerE2E::SetUp();
    if (HasFatalFailure()) return;
    writeSettings({{"startAtLaunch", "false"}});
    launch();
  }

  void TearDown() override {
    if (app_) app_->process().stop();
    CommandRunnerE2E::TearDown();
  }

  void launch() {
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    tray_ = RunningApp::owner(bus_.get());
  }

  // What a double holds for the tray copy, and for anyone else under our name.
  size_t heldByTray(const MockService& service) { return heldBy(service, true); }
  size_t heldByOthers(const MockService& service) { return heldBy(service, false); }
  size_t heldBy(const MockService& service, bool tray) {
    size_t n = 0;
    if (auto all = grants(service))
      for (const Grant& g : *all) n += g.who == "KavunaRuro" && (g.sender == tray_) == tray;
    return n;
  }

  static std::string status() {
    const CommandResult r = runCommand({"--status"});
    return r.status == 0 ? r.out : "failed: " + r.err;
  }

  std::unique_ptr<RunningApp> app_;
  std::string tray_;
};

TEST_F(WithTheTrayCopy, TheCopyHoldsForTheCommandsLife) {
  ChildProcess runner = startWaiting();
  EXPECT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 1 && heldByTray(*screensaver_) == 1; }));
  EXPECT_TRUE(eventually([&] { return status() == "起きている・画面も（自動：python3）\n"; }))
      << status();
  // The copy holds; the command's own copy does not hold beside it.
  EXPECT_EQ(heldByOthers(*gnome_) + heldByOthers(*screensaver_), 0u);
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 0 && heldByTray(*screensaver_) == 0; }));
  EXPECT_TRUE(eventually([&] { return status() == "眠れる\n"; })) << status();
  EXPECT_EQ(heldByOthers(*gnome_) + heldByOthers(*screensaver_), 0u);
  std::filesystem::remove(ready_);
}

TEST_F(WithTheTrayCopy, ACopyThatQuitsIsTakenOverAtOnceAndOneThatComesBackTakesOver) {
  ChildProcess runner = startWaiting();
  ASSERT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 1 && heldByTray(*screensaver_) == 1; }));
  app_->process().stop();
  EXPECT_TRUE(eventually([&] {
    return heldByOthers(*gnome_) == 1 && heldByOthers(*screensaver_) == 1;
  })) << "the command's copy took over";
  EXPECT_TRUE(runner.running());
  // A copy started now holds for the command again, which then lets go of
  // its own.
  launch();
  EXPECT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 1 && heldByTray(*screensaver_) == 1; }));
  EXPECT_TRUE(
      eventually([&] { return heldByOthers(*gnome_) == 0 && heldByOthers(*screensaver_) == 0; }));
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 0 && heldByTray(*screensaver_) == 0; }));
  std::filesystem::remove(ready_);
}

// Waits until the connection `name` has handled everything the bus daemon
// sent it before: its reply to a ping comes after them.
bool pinged(sd_bus* bus, const std::string& name) {
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                   error.get(), &reply, "");
  const BusMessage owned(reply);
  return r >= 0;
}

TEST_F(WithTheTrayCopy, AStopByHandLastsForTheCommandWhetherTheCopyQuitsOrComesBack) {
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ChildProcess runner = startWaiting();
  const pid_t pid = runner.pid();
  ASSERT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 1 && heldByTray(*screensaver_) == 1; }));
  ASSERT_TRUE(eventually([&] { return status() == "起きている・画面も（自動：python3）\n"; }))
      << status();
  std::string command;  // the runner's connection: the one that asked for the hold
  for (const Seen& s : monitor.drain())
    if (s.member == "Hold" && s.destination == kApplicationId && s.arg0 == "python3")
      command = s.sender;
  ASSERT_FALSE(command.empty());

  const CommandResult stop = runCommand({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_TRUE(
      eventually([&] { return heldByTray(*gnome_) == 0 && heldByTray(*screensaver_) == 0; }));
  EXPECT_EQ(status(), "眠れる\n");

  // The copy quits: the command's copy does not take the inhibitions over.
  app_->process().stop();
  ASSERT_TRUE(pinged(bus_.get(), command)) << "the runner answers";
  // A copy started again is not asked to hold for the command either.
  launch();
  ASSERT_TRUE(pinged(bus_.get(), command)) << "the runner answers";
  EXPECT_EQ(status(), "眠れる\n");
  size_t inhibits = 0;
  size_t holds = 0;
  for (const Seen& s : monitor.drain()) {
    if (s.sender != command || s.type != SD_BUS_MESSAGE_METHOD_CALL) continue;
    inhibits += s.member == "Inhibit";
    holds += s.member == "Hold";
  }
  EXPECT_EQ(inhibits, 0u) << "the command's copy held by itself";
  EXPECT_EQ(holds, 1u) << "the command's copy asked the new copy to hold";
  EXPECT_EQ(heldByOthers(*gnome_) + heldByOthers(*screensaver_), 0u);
  EXPECT_EQ(lockedBy(pid, "sleep") + lockedBy(pid, "idle"), 0u);

  // The command still runs and ends as it would.
  EXPECT_TRUE(runner.running());
  std::ofstream(go_).close();
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(status(), "眠れる\n");
  std::filesystem::remove(ready_);
}

TEST_F(WithTheTrayCopy, AKilledRunnerEndsTheCopysHold) {
  ChildProcess runner = startWaiting();
  ASSERT_TRUE(eventually([&] { return heldByTray(*gnome_) == 1; }));
  ASSERT_TRUE(runner.kill(SIGKILL));
  EXPECT_EQ(runner.wait(std::chrono::seconds(20)), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return heldByTray(*gnome_) == 0; }));
  EXPECT_TRUE(eventually([&] { return status() == "眠れる\n"; })) << status();
  // The command still runs: the runner's end alone ended the hold.
  const pid_t command = std::stoi(fileText(ready_));
  EXPECT_EQ(::kill(command, 0), 0);
}

TEST_F(WithTheTrayCopy, WhileHandsAProcessOverUntilItEnds) {
  ChildProcess process({kPython, "-c", kWaitForGo, go_.string(), ready_.string()});
  ASSERT_TRUE(eventually([&] { return present(ready_); }));
  const CommandResult r = runCommand({"--while", std::to_string(process.pid())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
  // The hold outlives the client that handed the process over.
  EXPECT_TRUE(eventually([&] { return heldByTray(*gnome_) == 1; }));
  EXPECT_TRUE(eventually([&] { return status() == "起きている・画面も（自動：python3）\n"; }))
      << status();
  std::ofstream(go_).close();
  EXPECT_EQ(process.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(eventually([&] { return heldByTray(*gnome_) == 0; }));
  EXPECT_TRUE(eventually([&] { return status() == "眠れる\n"; })) << status();
  std::filesystem::remove(ready_);
}

TEST_F(WithTheTrayCopy, BadValuesAndMissingProcessesChangeNothing) {
  ChildProcess ended({"/bin/true"});
  ASSERT_EQ(ended.wait(std::chrono::seconds(20)), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--"}, 2},
      {{"--while", "0"}, 2},
      {{"--while", "banana"}, 2},
      {{"--while"}, 2},
      {{"--while", "2147483647"}, 1},
      {{"--while", std::to_string(ended.pid())}, 1},
  };
  for (const Case& c : cases) {
    const CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err.rfind("kavunaruro: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_EQ(heldByTray(*gnome_), 0u);
}

}  // namespace
}  // namespace kr::test
