// Holds on the control interface against the built application on private
// buses: a hold keeps the machine awake with an automatic session that the
// state, the properties and the desktop's doubles show; it ends by release,
// when its caller leaves the bus or when its process exits; a stop by hand
// sets it aside; bad reasons, descriptors and cookies change nothing.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

// Drives the application's control interface through small wrappers that each make one blocking
// bus call and reduce its outcome to an error name, empty on success. The fixture shares the
// service doubles across the suite but starts a new application for each test, and remembers its
// unique bus name so that inhibitions can be counted by sender. Tests take or end holds, then call
// expectKeptFor or expectAsleep, which first wait for the doubles and the text to settle and only
// then compare the remaining properties and the command line's output. Two helpers read the
// application's open descriptors from /proc, and one asks the bus daemon for its match rules, to
// show what a hold costs and that its end gives it back.
constexpr const char* kPath = "/org/kavunaruro/KavunaRuro";
constexpr const char* kInterface = "org.kavunaruro.KavunaRuro1";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

// A call's outcome: the error's name (empty on success) and the cookie.
struct Answer {
  // "?" stands in for an error without a name, so a failed call never looks like success.
  std::string error;
  std::uint32_t cookie = 0;
};

// On failure the cookie stays 0 and only the error is set, so callers check the error before they
// use the cookie.
Answer hold(sd_bus* bus, const std::string& why) {
  BusError error;
  sd_bus_message* reply = nullptr;
  Answer a;
  if (sd_bus_call_method(bus, kApplicationId, kPath, kInterface, "Hold", error.get(), &reply, "s",
                         why.c_str()) < 0)
    a.error = error.name() ? error.name() : "?";
  const BusMessage owned(reply);
  if (reply) sd_bus_message_read(reply, "u", &a.cookie);
  return a;
}

// The "h" argument sends a duplicate of fd: the caller keeps its own descriptor and may pass the
// same one again, as the tests of the limits do.
Answer holdWhileProcess(sd_bus* bus, int fd, const std::string& why) {
  BusError error;
  sd_bus_message* reply = nullptr;
  Answer a;
  if (sd_bus_call_method(bus, kApplicationId, kPath, kInterface, "HoldWhileProcess", error.get(),
                         &reply, "hs", fd, why.c_str()) < 0)
    a.error = error.name() ? error.name() : "?";
  const BusMessage owned(reply);
  if (reply) sd_bus_message_read(reply, "u", &a.cookie);
  return a;
}

// Returns the error's name, or an empty string once the hold is released, so a test can compare
// either outcome directly.
std::string release(sd_bus* bus, std::uint32_t cookie) {
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, kApplicationId, kPath, kInterface, "Release", error.get(),
                                   &reply, "u", cookie);
  const BusMessage owned(reply);
  return r < 0 ? std::string(error.name() ? error.name() : "?") : std::string();
}

// How many match rules a connection has on the bus; -1 when the bus does not say.
long matchRules(sd_bus* bus, const std::string& unique) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.Debug.Stats", "GetConnectionStats", error.get(),
                         &reply, "s", unique.c_str()) < 0)
    return -1;
  const BusMessage owned(reply);
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return -1;
  // Each entry is a name and a variant. The variant has to be read or skipped and the entry left
  // before the next one can be entered.
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0 || !key) return -1;
    std::uint32_t n = 0;
    if (std::string(key) == "MatchRules" && sd_bus_message_read(reply, "v", "u", &n) >= 0) return n;
    if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0) return -1;
  }
  // Statistics without that key give -1 as well, which a caller can tell from a connection with 0
  // rules.
  return -1;
}

// How many pidfds a process has open.
long openPidfds(pid_t pid) {
  std::error_code error;
  long n = 0;
  // The error_code forms keep a process that vanishes during the walk from throwing; the failure
  // ends the loop and becomes -1.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    // Kept apart from the walk's error: a descriptor closed between listing and reading gives an
    // empty target and is not counted, but does not spoil the total.
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    // Matches by substring because kernels write the link differently, as anon_inode:[pidfd] or as
    // pidfd: with a number.
    n += target.find("pidfd") != std::string::npos;
  }
  return error ? -1 : n;
}

// How many descriptors a process has open.
long openDescriptors(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return error ? -1 : n;
}

// A failed call gives -1, so tests check the Fd before use. The kernel sets close-on-exec on a
// pidfd itself, so children started later do not inherit it.
Fd pidfdOf(pid_t pid) { return Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

class HoldsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    // The display kind goes on to the ScreenSaver double.
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    screensaver_ = startDouble(kScreenSaver);
  }
  static void TearDownTestSuite() {
    notifications_.reset();
    gnome_.reset();
    screensaver_.reset();
  }

  void SetUp() override {
    // A fatal failure here skips the test's body but not TearDown, which is why TearDown allows
    // for an application that was never started.
    for (MockService* m : {notifications_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m && m->ready()) << (m ? m->name() : "a double") << " did not start";
    std::filesystem::remove_all(settingsFile().parent_path());
    // Written before the application starts, which reads it at launch: without a session of its
    // own, whatever the doubles hold comes from the test's holds, and statCount starts from
    // nothing.
    writeSettings({{"startAtLaunch", "false"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    // Read only once the name is owned. The doubles record senders by this unique name, so held()
    // counts this application and nothing else on the bus.
    unique_ = RunningApp::owner(bus_.get());
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  size_t held(const MockService& service) {
    size_t n = 0;
    if (auto all = grants(service))
      for (const Grant& g : *all) n += g.sender == unique_;
    return n;
  }

  std::string status() {
    const CommandResult r = runCommand({"--status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The application keeps an automatic session for `why`: the text, the
  // properties and the doubles all say so.
  void expectKeptFor(const std::string& why) {
    // For "backup" this is 起きている・画面も（自動：backup）, the same text that --status prints with a newline
    // after it.
    const std::string text = "起きている・画面も（自動：" + why + "）";
    EXPECT_TRUE(eventually([&] { return held(*gnome_) == 1 && held(*screensaver_) == 1; }));
    std::string shown;
    // The assignment inside the condition keeps the last value read, so a timeout reports what was
    // shown instead.
    EXPECT_TRUE(eventually([&] { return (shown = stringProperty(bus_.get(), "Text")) == text; }))
        << shown;
    EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), why);
    EXPECT_EQ(status(), text + "\n");
    // The reason goes into the expected JSON unescaped, so it must contain no quote or backslash.
    const CommandResult json = runCommand({"--status", "--json"});
    EXPECT_NE(json.out.find("\"Automatic\":\"" + why + "\""), std::string::npos) << json.out;
  }

  void expectAsleep() {
    EXPECT_TRUE(eventually([&] { return held(*gnome_) == 0 && held(*screensaver_) == 0; }));
    std::string shown;
    EXPECT_TRUE(eventually([&] {
      return (shown = stringProperty(bus_.get(), "Text")) == "眠れる";
    })) << shown;
    // A failed read would give a name in parentheses, so an empty string really means that no
    // reason is set.
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "");
    EXPECT_EQ(status(), "眠れる\n");
  }

  static inline std::unique_ptr<MockService> notifications_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
  std::string unique_;
};

TEST_F(HoldsE2E, AHoldKeepsAwakeUntilReleased) {
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "");
  // The application has rules of its own, so the test compares with this count, taken before the
  // first hold, and not with zero.
  const long rulesAtRest = matchRules(bus_.get(), unique_);
  ASSERT_GE(rulesAtRest, 0) << "the bus tells no statistics";
  const Answer a = hold(bus_.get(), "backup");
  ASSERT_EQ(a.error, "");
  EXPECT_NE(a.cookie, 0u);
  expectKeptFor("backup");
  // One rule watches the caller while it holds, none once it holds nothing.
  EXPECT_TRUE(eventually([&] { return matchRules(bus_.get(), unique_) == rulesAtRest + 1; }));

  EXPECT_EQ(release(bus_.get(), a.cookie), "");
  expectAsleep();
  EXPECT_TRUE(eventually([&] { return matchRules(bus_.get(), unique_) == rulesAtRest; }));
  EXPECT_EQ(storedSettings()["statCount"], "1") << "counted like any session";
  EXPECT_EQ(release(bus_.get(), a.cookie), kInvalidArgs) << "released already";
}

TEST_F(HoldsE2E, AStopByHandSetsTheHoldsOfThatMomentAside) {
  const Answer backup = hold(bus_.get(), "backup");
  ASSERT_EQ(backup.error, "");
  expectKeptFor("backup");
  const CommandResult stop = runCommand({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  expectAsleep();

  // A hold taken afterwards starts a session; its end ends it although the
  // first still lasts.
  const Answer render = hold(bus_.get(), "render");
  ASSERT_EQ(render.error, "");
  expectKeptFor("render");
  EXPECT_EQ(release(bus_.get(), render.cookie), "");
  expectAsleep();
  // Setting a hold aside does not end it: its cookie is still valid and its release succeeds.
  EXPECT_EQ(release(bus_.get(), backup.cookie), "");
}

TEST_F(HoldsE2E, ACallerThatLeavesTheBusEndsItsHolds) {
  Bus other = openSessionBus();
  ASSERT_TRUE(other);
  ASSERT_EQ(hold(other.get(), "backup").error, "");
  ASSERT_EQ(hold(other.get(), "index").error, "");
  expectKeptFor("backup");
  // Both holds have to go with the connection. Had only "backup" ended, "index" would still keep
  // the machine awake and expectAsleep would fail.
  other.reset();
  expectAsleep();
}

TEST_F(HoldsE2E, AProcessHoldEndsWhenTheProcessExits) {
  ChildProcess child({"/bin/sleep", "600"});
  ASSERT_GT(child.pid(), 0);
  const Fd pidfd = pidfdOf(child.pid());
  ASSERT_TRUE(pidfd) << "pidfd_open";
  const pid_t app = app_->process().pid();
  // With none open beforehand, the 1 and the 0 expected below are the hold's own descriptor. The
  // test's pidfd is in another process and is not counted.
  ASSERT_EQ(openPidfds(app), 0);
  {
    // The caller hands the process over and leaves: the hold stays.
    Bus other = openSessionBus();
    ASSERT_TRUE(other);
    ASSERT_EQ(holdWhileProcess(other.get(), pidfd.get(), "sleep").error, "");
  }
  expectKeptFor("sleep");
  EXPECT_EQ(openPidfds(app), 1);
  EXPECT_TRUE(child.kill(SIGKILL));
  // Reaps the child, so that the pidfd used again below refers to a process that is gone
  // altogether.
  EXPECT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
  expectAsleep();
  EXPECT_TRUE(eventually([&] { return openPidfds(app) == 0; }));

  // A process that has ended already is told apart from a bad descriptor.
  EXPECT_EQ(holdWhileProcess(bus_.get(), pidfd.get(), "sleep").error,
            "org.kavunaruro.KavunaRuro1.Error.NoSuchProcess");
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "asleep");
}

TEST_F(HoldsE2E, BadCallsChangeNothing) {
  const Answer first = hold(bus_.get(), "first");
  ASSERT_EQ(first.error, "");
  expectKeptFor("first");
  // The first hold names the session until it is released, so this output must stay the same
  // through the refused calls and the 63 further holds.
  const std::string before = runCommand({"--status", "--json"}).out;

  Bus other = openSessionBus();
  ASSERT_TRUE(other);
  const Fd plain(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(plain);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Fd pipeEnd(ends[0]), writeEnd(ends[1]);
  struct Case {
    const char* name;
    std::function<std::string()> call;
    const char* error;
  };
  // The calls are wrapped in functions so that each runs inside the loop, under the trace that
  // names it. The last case uses a live connection with a cookie that is valid, but only for its
  // owner.
  const Case cases[] = {
      {"a reason with a newline", [&] { return hold(bus_.get(), "two\nlines").error; },
       kInvalidArgs},
      {"41 characters", [&] { return hold(bus_.get(), std::string(41, 'x')).error; }, kInvalidArgs},
      {"a bidirectional mark", [&] { return hold(bus_.get(), "left\u200Emark").error; },
       kInvalidArgs},
      {"an empty reason", [&] { return hold(bus_.get(), "").error; }, kInvalidArgs},
      {"a line separator", [&] { return hold(bus_.get(), "two\u2028lines").error; }, kInvalidArgs},
      {"a paragraph separator", [&] { return hold(bus_.get(), "two\u2029lines").error; },
       kInvalidArgs},
      {"a lone combining mark", [&] { return hold(bus_.get(), "\u0301").error; }, kInvalidArgs},
      {"a lone byte-order mark", [&] { return hold(bus_.get(), "\uFEFF").error; }, kInvalidArgs},
      {"spaces alone", [&] { return hold(bus_.get(), "   ").error; }, kInvalidArgs},
      {"a plain descriptor", [&] { return holdWhileProcess(bus_.get(), plain.get(), "x").error; },
       kInvalidArgs},
      {"a pipe", [&] { return holdWhileProcess(bus_.get(), pipeEnd.get(), "x").error; },
       kInvalidArgs},
      {"an unknown cookie", [&] { return release(bus_.get(), first.cookie + 1000); }, kInvalidArgs},
      {"another connection's cookie", [&] { return release(other.get(), first.cookie); },
       kInvalidArgs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.error);
  }

  // 64 holds per caller: the 65th is refused, another caller may still hold.
  std::vector<std::uint32_t> more;
  // 63 more holds and the first make 64. That all of them succeed also shows that the refused
  // calls above used up no places.
  for (int i = 2; i <= 64; ++i) {
    const Answer a = hold(bus_.get(), "hold " + std::to_string(i));
    ASSERT_EQ(a.error, "") << i;
    more.push_back(a.cookie);
  }
  EXPECT_EQ(hold(bus_.get(), "hold 65").error, kLimitsExceeded);
  ChildProcess child({"/bin/sleep", "600"});
  const Fd pidfd = pidfdOf(child.pid());
  ASSERT_TRUE(pidfd);
  // Process holds count towards the same 64 as plain ones.
  EXPECT_EQ(holdWhileProcess(bus_.get(), pidfd.get(), "sleep").error, kLimitsExceeded);
  EXPECT_EQ(runCommand({"--status", "--json"}).out, before);
  EXPECT_EQ(held(*gnome_), 1u);
  // Further holds join the running session instead of starting sessions of their own, so it is
  // counted once.
  EXPECT_EQ(storedSettings()["statCount"], "1");

  // The first hold still lasts and names the session until it ends.
  EXPECT_EQ(release(bus_.get(), first.cookie), "");
  // The session passes to the oldest hold that is left.
  expectKeptFor("hold 2");
  const Answer theirs = hold(other.get(), "theirs");
  EXPECT_EQ(theirs.error, "");
  // "theirs" was taken last, so it names the session only after every earlier hold is gone.
  for (const std::uint32_t cookie : more) EXPECT_EQ(release(bus_.get(), cookie), "");
  expectKeptFor("theirs");
}

TEST_F(HoldsE2E, HoldsAreBoundedAcrossCallers) {
  // Process holds outlive the caller that handed them over: a caller that
  // comes back with a new connection is still counted with the rest.
  ChildProcess child({"/bin/sleep", "600"});
  const Fd pidfd = pidfdOf(child.pid());
  ASSERT_TRUE(pidfd);
  std::size_t taken = 0;
  std::string refusal;
  // Four connections with 64 holds each reach 256, and the fifth is refused at its first call,
  // where its own limit cannot be the reason. Six turns only bound the loop should no refusal
  // come.
  for (int connection = 0; connection < 6 && refusal.empty(); ++connection) {
    Bus caller = openSessionBus();
    ASSERT_TRUE(caller);
    for (int i = 0; i < 64; ++i) {
      const Answer a = holdWhileProcess(caller.get(), pidfd.get(), "job");
      if (!a.error.empty()) {
        refusal = a.error;
        break;
      }
      ++taken;
    }
  }
  EXPECT_EQ(taken, 256u);
  EXPECT_EQ(refusal, kLimitsExceeded);
  // A plain hold of a caller that holds nothing yet counts as well.
  EXPECT_EQ(hold(bus_.get(), "one more").error, kLimitsExceeded);
  expectKeptFor("job");
  // The process's end ends them all.
  EXPECT_TRUE(child.kill(SIGKILL));
  EXPECT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
  expectAsleep();
  // The ended holds have given their places back, so a new one is accepted.
  EXPECT_EQ(hold(bus_.get(), "afterwards").error, "");
}

TEST_F(HoldsE2E, ProcessHoldsLeaveDescriptorsToSaveTheSettings) {
  // A tight descriptor limit, well under what the holds may number.
  const pid_t app = app_->process().pid();
  const long open = openDescriptors(app);
  ASSERT_GT(open, 0);
  rlimit tight{};
  // Reads the current limits first, so that only the soft one changes and the hard one is written
  // back as it was.
  ASSERT_EQ(::prlimit(app, RLIMIT_NOFILE, nullptr, &tight), 0);
  // Leaves room for 160 more descriptors: with 40 open, the limit becomes 200.
  tight.rlim_cur = static_cast<rlim_t>(open + 160);
  ASSERT_EQ(::prlimit(app, RLIMIT_NOFILE, &tight, nullptr), 0);

  ChildProcess child({"/bin/sleep", "600"});
  const Fd pidfd = pidfdOf(child.pid());
  ASSERT_TRUE(pidfd);
  std::size_t taken = 0;
  std::string refusal;
  for (int i = 0; i < 256 && refusal.empty(); ++i) {
    const Answer a = holdWhileProcess(bus_.get(), pidfd.get(), "job");
    if (a.error.empty())
      ++taken;
    else
      refusal = a.error;
  }
  EXPECT_EQ(refusal, kLimitsExceeded) << "after " << taken << " holds";
  EXPECT_GT(taken, 0u);
  // Fewer than 64 shows that the refusal came from the descriptors and not from the limit per
  // caller, which gives the same error.
  EXPECT_LT(taken, 64u);
  // What is left still saves the settings and the statistics.
  EXPECT_EQ(storedSettings()["display"], "");
  BusError error;
  // Sends false. The setting was not stored before, so the "false" awaited below can only come
  // from this call.
  ASSERT_GE(sd_bus_call_method(bus_.get(), kApplicationId, kPath, kInterface, "SetDisplay",
                               error.get(), nullptr, "b", 0),
            0)
      << (error.name() ? error.name() : "");
  EXPECT_TRUE(eventually([] { return storedSettings()["display"] == "false"; }));
  EXPECT_TRUE(child.kill(SIGKILL));
  EXPECT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
  // The count is stored when the session ends, so this waits for the application to notice the
  // process's exit and save.
  EXPECT_TRUE(eventually([] { return storedSettings()["statCount"] == "1"; }));
}

}  // namespace
}  // namespace kr::test
