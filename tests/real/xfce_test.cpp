// The built application against XFCE's own power manager
// (xfce4-power-manager, with its settings daemon xfconfd) under Xvfb on the
// harness's private buses. The power manager owns
// org.freedesktop.PowerManagement and org.xfce.PowerManager and grants
// org.freedesktop.PowerManagement.Inhibit (HasInhibit says whether anyone
// holds it, GetInhibitors lists the holders' application names). It offers
// no screensaver, so the display kind goes to logind: here the logind double
// on the private system bus (the real logind is not run by this test). The
// power manager runs without UPower (it warns and goes on), so none is
// started.
//
// xfce4-power-manager 4.18.1 (Debian) often dies (SIGSEGV, or a malloc
// abort such as "double free or corruption") when the connection of a
// holder goes away: killed, or quitting after it released properly, and
// whoever the holder is (a plain D-Bus client does it too). It survives a
// release by a holder that stays connected. So where an inhibition of ours
// ends, the tests ask only that the power manager no longer holds it (it
// let go, or it died), print which, and start it again where they go on.
//
// It also takes its bus names a moment before it serves its inhibitor
// object; until then Inhibit fails, so the tests start the application
// only once HasInhibit answers.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/real/hold_client.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"
#include "tests/support/real_service.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
constexpr const char* kPowerManagerProgram = "/usr/bin/xfce4-power-manager";
constexpr const char* kPowerManagement = "org.freedesktop.PowerManagement";
constexpr const char* kInhibitPath = "/org/freedesktop/PowerManagement/Inhibit";
constexpr const char* kInhibitInterface = "org.freedesktop.PowerManagement.Inhibit";
constexpr const char* kAppName = "KavunaRuro";
constexpr auto kServiceTimeout = 20s;

// What xfce4-power-manager lists as holding it: the application names it
// was given; nullopt when it does not answer.
std::optional<std::vector<std::string>> inhibitors(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kPowerManagement, kInhibitPath, kInhibitInterface, "GetInhibitors",
                         error.get(), &reply, "") < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  char** names = nullptr;
  if (sd_bus_message_read_strv(reply, &names) < 0) return std::nullopt;
  std::vector<std::string> out;
  for (char** n = names; n && *n; ++n) {
    out.emplace_back(*n);
    std::free(*n);
  }
  std::free(names);
  return out;
}

std::optional<bool> hasInhibit(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kPowerManagement, kInhibitPath, kInhibitInterface, "HasInhibit",
                         error.get(), &reply, "") < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  int has = 0;
  if (sd_bus_message_read(reply, "b", &has) < 0) return std::nullopt;
  return has != 0;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// What became of the power manager once the only inhibition it held ended.
enum class Fate { letGo, kept, died };

const char* describe(Fate f) {
  switch (f) {
    case Fate::letGo: return "let go of it";
    case Fate::kept: return "kept it";
    case Fate::died: return "died";
  }
  return "?";
}

// A D-Bus client of its own that takes an inhibition under `name` and
// sleeps.
ChildProcess plainHolder(const std::string& name) {
  return ChildProcess({"/usr/bin/python3", "-c",
                       "import dbus, sys, time\n"
                       "o = dbus.SessionBus().get_object('org.freedesktop.PowerManagement',\n"
                       "    '/org/freedesktop/PowerManagement/Inhibit')\n"
                       "o.Inhibit(sys.argv[1], 'test',\n"
                       "    dbus_interface='org.freedesktop.PowerManagement.Inhibit')\n"
                       "time.sleep(600)\n",
                       name});
}

class XfcePowerManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed(kXfconfd) || !installed(kPowerManagerProgram))
      GTEST_SKIP() << "xfce4-power-manager or xfconfd is not installed (scripts/deps.sh test "
                      "installs xfce4-power-manager)";
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    logind_ = startDouble(kLogind);
    ASSERT_TRUE(logind_->ready()) << "the logind double did not start";
    xfconfd_ = std::make_unique<RealService>("xfconfd", std::vector<std::string>{kXfconfd});
    ASSERT_TRUE(waitForBusName(bus_.get(), "org.xfce.Xfconf", kServiceTimeout))
        << "xfconfd did not start:\n"
        << xfconfd_->log();
    ASSERT_NO_FATAL_FAILURE(startPowerManager());
    writeSettings({{"startAtLaunch", "true"}, {"display", "true"}});
  }

  void TearDown() override {
    if (app_) app_->process().stop();
    if (powerManager_) powerManager_->stop();
  }

  // `asked`: a running session asks the new power manager at once, so it
  // may hold the application's inhibition by the time it is looked at.
  void startPowerManager(bool asked = false) {
    if (powerManager_) powerManager_->stop();
    powerManager_ = std::make_unique<RealService>(
        "xfce4-power-manager", std::vector<std::string>{kPowerManagerProgram, "--no-daemon"});
    ASSERT_TRUE(waitForBusName(bus_.get(), kPowerManagement, kServiceTimeout))
        << "xfce4-power-manager did not take its name:\n"
        << powerManager_->log();
    ASSERT_TRUE(eventually([&] { return hasInhibit(bus_.get()).has_value(); }));
    if (!asked) {
      ASSERT_EQ(hasInhibit(bus_.get()), false);
    }
    ASSERT_FALSE(nameOwner(bus_.get(), "org.xfce.PowerManager").empty());
    powerManagerOwner_ = nameOwner(bus_.get(), kPowerManagement);
  }

  bool powerManagerRuns() { return !powerManager_->process().wait(0ms).has_value(); }

  // Starts the application, which starts a session at launch.
  void launch() {
    app_ = std::make_unique<RunningApp>(std::vector<std::string>{"KAVUNARURO_DEBUG=1"},
                                        appLog().string());
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    unique_ = RunningApp::owner(bus_.get());
  }

  static std::filesystem::path appLog() { return testDir() / "app.log"; }

  // Block locks of the application at the logind double, of one kind.
  int appLocks(const std::string& what) {
    int n = 0;
    if (const auto all = grants(*logind_))
      for (const Grant& g : *all)
        n += g.what == what && g.mode == "block" && static_cast<pid_t>(g.pid) == app_->pid();
    return n;
  }

  bool failed() {
    int value = 0;
    BusError error;
    if (sd_bus_get_property_trivial(bus_.get(), kApplicationId, kControlPath, kControlInterface,
                                    "Failed", error.get(), 'b', &value) < 0)
      return true;
    return value != 0;
  }

  void control(const char* method, std::optional<double> minutes = std::nullopt) {
    BusError error;
    const int r =
        minutes ? sd_bus_call_method(bus_.get(), kApplicationId, kControlPath, kControlInterface,
                                     method, error.get(), nullptr, "d", *minutes)
                : sd_bus_call_method(bus_.get(), kApplicationId, kControlPath, kControlInterface,
                                     method, error.get(), nullptr, "");
    ASSERT_GE(r, 0) << method << ": " << (error.name() ? error.name() : "?");
  }

  // Calls of `member` that the application made on the power manager
  // started last, with their first argument.
  std::vector<std::string> callsToPowerManager(BusMonitor& monitor, const std::string& member) {
    std::vector<std::string> out;
    for (const Seen& s : monitor.drain())
      if (s.type == SD_BUS_MESSAGE_METHOD_CALL && s.sender == unique_ &&
          s.interface == kInhibitInterface && s.member == member &&
          s.destination == powerManagerOwner_)
        out.push_back(s.arg0);
    return out;
  }

  // A session held the way this desktop offers: the system kind by the
  // power manager, the display kind by logind's idle lock, none of the
  // system kind by logind.
  void expectHeldByThePowerManager(BusMonitor& monitor, std::size_t inhibitCalls) {
    EXPECT_TRUE(eventually([&] { return hasInhibit(bus_.get()) == true; }, kServiceTimeout))
        << "xfce4-power-manager holds nothing\n"
        << fileText(appLog());
    EXPECT_EQ(callsToPowerManager(monitor, "Inhibit"),
              std::vector<std::string>(inhibitCalls, kAppName));
    EXPECT_TRUE(eventually([&] { return appLocks("idle") == 1; }))
        << "the display kind is not held by logind";
    EXPECT_TRUE(eventually([&] { return stringProperty(bus_.get(), "Look") == "display"; }));
    EXPECT_FALSE(failed());
    EXPECT_EQ(appLocks("sleep"), 0) << "the system kind is held by logind as well";
  }

  // Waits until the power manager died or holds nothing any more.
  Fate fateOfTheInhibition() {
    Fate fate = Fate::kept;
    eventually(
        [&] {
          if (!powerManagerRuns())
            fate = Fate::died;
          else if (hasInhibit(bus_.get()) == false)
            fate = Fate::letGo;
          return fate != Fate::kept;
        },
        kServiceTimeout);
    return fate;
  }

  // Says what the power manager did, in the output and the test's record.
  void report(const std::string& when, Fate fate) {
    std::cout << "xfce4-power-manager, " << when << ": " << describe(fate) << std::endl;
    RecordProperty(when, describe(fate));
  }

  Bus bus_;
  std::unique_ptr<MockService> logind_;
  std::unique_ptr<RealService> xfconfd_, powerManager_;
  std::unique_ptr<RunningApp> app_;
  std::string unique_;             // the application's connection
  std::string powerManagerOwner_;  // the power manager's connection
};

TEST_F(XfcePowerManager, GrantsTheSessionAndLetsGoWhenItEnds) {
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ASSERT_NO_FATAL_FAILURE(launch());
  expectHeldByThePowerManager(monitor, 1);
  EXPECT_TRUE(contains(fileText(appLog()), "org.freedesktop.PowerManagement: granted"))
      << fileText(appLog());
  EXPECT_EQ(inhibitors(bus_.get()), std::vector<std::string>{kAppName});

  control("Stop");
  EXPECT_EQ(callsToPowerManager(monitor, "UnInhibit").size(), 1u);
  const Fate stopped = fateOfTheInhibition();
  report("after a stop", stopped);
  EXPECT_NE(stopped, Fate::kept);
  EXPECT_TRUE(eventually([&] { return appLocks("idle") == 0; }));
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "asleep");

  // A second session is granted again (by a power manager started anew if
  // the last one died), and quitting the application lets go of it before
  // its connection closes.
  if (stopped == Fate::died) {
    ASSERT_NO_FATAL_FAILURE(startPowerManager());
  }
  // The calls counted are those to the power manager now running.
  const std::size_t calls = stopped == Fate::died ? 1 : 2;
  control("Start", 0);
  expectHeldByThePowerManager(monitor, calls);
  ASSERT_TRUE(app_->process().kill(SIGTERM));
  EXPECT_EQ(app_->process().wait(kAppTimeout), 0);
  EXPECT_EQ(callsToPowerManager(monitor, "UnInhibit").size(), calls);
  const Fate quit = fateOfTheInhibition();
  report("after the application quit", quit);
  EXPECT_NE(quit, Fate::kept);
}

TEST_F(XfcePowerManager, ServiceKilledWhileHoldingHandsTheSystemKindToLogind) {
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ASSERT_NO_FATAL_FAILURE(launch());
  expectHeldByThePowerManager(monitor, 1);

  ASSERT_TRUE(powerManager_->kill(SIGKILL));
  ASSERT_TRUE(waitForBusNameGone(bus_.get(), kPowerManagement, kServiceTimeout));
  EXPECT_TRUE(eventually([&] { return appLocks("sleep") == 1; }, kServiceTimeout))
      << "the system kind did not move to logind\n"
      << fileText(appLog());
  EXPECT_FALSE(app_->process().wait(0ms).has_value()) << "the application ended";
  EXPECT_EQ(RunningApp::ownerPid(bus_.get()), app_->pid());
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
  EXPECT_FALSE(failed());
  EXPECT_EQ(appLocks("idle"), 1);
  EXPECT_TRUE(contains(fileText(appLog()), "org.freedesktop.PowerManagement left the bus"))
      << fileText(appLog());

  // With the power manager back, it is asked again and takes the system
  // kind over from logind, whose lock is given back; it serves its object a
  // moment after it takes its name, so this may take until the next check.
  ASSERT_NO_FATAL_FAILURE(startPowerManager(true));
  EXPECT_TRUE(eventually([&] { return appLocks("sleep") == 0 && hasInhibit(bus_.get()) == true; },
                         kServiceTimeout))
      << "the power manager did not take the system kind back\n"
      << fileText(appLog());
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
  EXPECT_FALSE(failed());
  // A stop lets go of everything. The power manager no longer holds ours:
  // it lets go or, as 4.18 often does after a holder came and went, dies.
  control("Stop");
  EXPECT_TRUE(eventually([&] { return appLocks("sleep") + appLocks("idle") == 0; }));
  const Fate fate = fateOfTheInhibition();
  report("after a stop that followed its return", fate);
  EXPECT_NE(fate, Fate::kept);
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "asleep");
}

// The holder is killed while the power manager holds its inhibition: the
// power manager no longer holds it afterwards (it lets go, or 4.18 dies),
// for our application as for a plain D-Bus client killed the same way.
TEST_F(XfcePowerManager, ApplicationKilledWhileTheServiceHoldsIt) {
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(eventually([&] { return hasInhibit(bus_.get()) == true; }, kServiceTimeout));
  EXPECT_EQ(inhibitors(bus_.get()), std::vector<std::string>{kAppName});
  ASSERT_TRUE(app_->process().kill(SIGKILL));
  app_->process().wait(kAppTimeout);
  const Fate ours = fateOfTheInhibition();
  report("after the application was killed", ours);
  EXPECT_NE(ours, Fate::kept);
  EXPECT_TRUE(eventually([&] {
    const auto all = grants(*logind_);
    return all && std::none_of(all->begin(), all->end(), [&](const Grant& g) {
             return static_cast<pid_t>(g.pid) == app_->pid();
           });
  })) << "logind still lists a lock of the dead application";

  ASSERT_NO_FATAL_FAILURE(startPowerManager());
  const std::string holderName = "PlainHolder";
  ChildProcess holder = plainHolder(holderName);
  ASSERT_TRUE(eventually([&] { return hasInhibit(bus_.get()) == true; }, kServiceTimeout));
  EXPECT_EQ(inhibitors(bus_.get()), std::vector<std::string>{holderName});
  ASSERT_TRUE(holder.kill(SIGKILL));
  holder.wait(kAppTimeout);
  const Fate plain = fateOfTheInhibition();
  report("after a plain holder was killed", plain);
  EXPECT_NE(plain, Fate::kept);
}

// What another program holds through the power manager is what --others
// lists (by name alone: it keeps no reason); the application's own holds,
// at the power manager and at logind, never are.
TEST_F(XfcePowerManager, OthersListsAClientsInhibitionAndNeverTheApplications) {
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ASSERT_NO_FATAL_FAILURE(launch());
  expectHeldByThePowerManager(monitor, 1);

  HoldClient client("xfce",
                    "pm = session.get_object('org.freedesktop.PowerManagement',\n"
                    "                        '/org/freedesktop/PowerManagement/Inhibit')\n"
                    "pm.Inhibit('backup-tool', 'copying',\n"
                    "           dbus_interface='org.freedesktop.PowerManagement.Inhibit')\n");
  ASSERT_TRUE(client.holding()) << client.output();
  bool matched = false;
  std::vector<std::string> listed =
      othersSoon({"system\tbackup-tool\t\txfce4-power-manager"}, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed);
  const CommandResult json = runCommand({"--others", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([{"kind":"system","program":"backup-tool","reason":"",)"
                      R"("service":"xfce4-power-manager"}])"
                      "\n");

  // The power manager may die as the client's connection goes (see above):
  // either way, nothing of it is listed any more.
  client.stop();
  listed = othersSoon({}, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed);
}

}  // namespace
}  // namespace kr::test
