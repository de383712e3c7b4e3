// The application against KDE's own power management (powerdevil), started
// headless on the private buses beside kglobalaccel, as a Plasma session
// runs them: the inhibition the application asks for while a session runs
// shows in powerdevil's list, and leaves it when the session stops or the
// application dies; a powerdevil that leaves is noticed. powerdevil 5.27 owns
// org.freedesktop.PowerManagement (and .Inhibit) but not
// org.freedesktop.ScreenSaver, which Plasma's screen locker owns: only the
// system kind meets powerdevil here.
//
// powerdevil comes up without UPower and without logind. logind is a double
// on the private system bus for the application's sake: it offers its last
// resort, so that the test sees the system kind taken from powerdevil and not
// from logind.

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/real/hold_client.h"
#include "tests/support/bus_names.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"
#include "tests/support/real_service.h"

namespace kr::test {
namespace {

constexpr const char* kPowerdevil = "/usr/lib/x86_64-linux-gnu/libexec/org_kde_powerdevil";
constexpr const char* kGlobalAccel = "/usr/bin/kglobalaccel5";
constexpr const char* kPolicyAgent = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* kPolicyAgentPath = "/org/kde/Solid/PowerManagement/PolicyAgent";

// powerdevil lists an inhibition about 5 s after it granted it.
constexpr std::chrono::milliseconds kListTimeout = std::chrono::seconds(20);
constexpr std::chrono::milliseconds kStartTimeout = std::chrono::seconds(20);

// How the application's inhibition shows in powerdevil's list.
constexpr const char* kAppName = "KavunaRuro";
constexpr const char* kSystemReason = "起きている";

struct Listed {
  std::string app;
  std::string reason;
};

// powerdevil's ListInhibitions: (application, reason) of each inhibition in
// force; nullopt when it did not answer.
std::optional<std::vector<Listed>> inhibitions(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kPolicyAgent, kPolicyAgentPath, kPolicyAgent, "ListInhibitions",
                         error.get(), &reply, "") < 0)
    return std::nullopt;
  BusMessage owned(reply);
  if (sd_bus_message_enter_container(reply, 'a', "(ss)") < 0) return std::nullopt;
  std::vector<Listed> out;
  for (;;) {
    const char *app = nullptr, *reason = nullptr;
    const int r = sd_bus_message_read(reply, "(ss)", &app, &reason);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    out.push_back({app, reason});
  }
  return out;
}

// How many of powerdevil's inhibitions are the application's; -1 when it
// did not answer.
int listedForApp(sd_bus* bus) {
  const auto all = inhibitions(bus);
  if (!all) return -1;
  int n = 0;
  for (const Listed& l : *all) n += l.app == kAppName && l.reason == kSystemReason;
  return n;
}

std::string describe(sd_bus* bus) {
  const auto all = inhibitions(bus);
  if (!all) return "powerdevil did not answer ListInhibitions";
  std::string out = "powerdevil lists:";
  for (const Listed& l : *all) out += " (" + l.app + ", " + l.reason + ")";
  return out;
}

// What a Plasma session gives its services; powerdevil writes its default
// profiles into the harness's XDG_CONFIG_HOME.
const std::vector<std::string> kPlasma{"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true",
                                       "QT_QPA_PLATFORM=xcb"};

class KdeE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!installed(kPowerdevil) || !installed(kGlobalAccel)) return;
    logind_ = startDouble(kLogind);
    globalAccel_ = std::make_unique<RealService>("kglobalaccel",
                                                 std::vector<std::string>{kGlobalAccel}, kPlasma);
    startPowerdevil("powerdevil");
  }

  // Starts powerdevil (again) in the folder `name`; powerdevilUp_ says
  // whether it took its names.
  static void startPowerdevil(const std::string& name) {
    powerdevil_ =
        std::make_unique<RealService>(name, std::vector<std::string>{kPowerdevil}, kPlasma);
    const Bus bus = openSessionBus();
    // It takes its names once its core is ready, the policy agent among the last.
    powerdevilUp_ =
        bus && waitForBusName(bus.get(), kPolicyAgent, kStartTimeout) &&
        waitForBusName(bus.get(), "org.freedesktop.PowerManagement.Inhibit", kStartTimeout);
  }

  static void TearDownTestSuite() {
    powerdevil_.reset();
    globalAccel_.reset();
    logind_.reset();
  }

  void SetUp() override {
    if (!installed(kPowerdevil))
      GTEST_SKIP() << kPowerdevil << " is not installed (scripts/deps.sh test installs powerdevil)";
    if (!installed(kGlobalAccel))
      GTEST_SKIP() << kGlobalAccel
                   << " is not installed (scripts/deps.sh test installs libkf5globalaccel-bin)";
    ASSERT_TRUE(logind_ && logind_->ready()) << "the logind double did not start";
    ASSERT_TRUE(powerdevilUp_) << "powerdevil did not take its names:\n" << powerdevil_->log();
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    // An earlier test's application has gone, and its inhibition with it.
    ASSERT_TRUE(listedSoon(0)) << describe(bus_.get());
    writeSettings({{"startAtLaunch", "false"}, {"display", "false"}, {"defaultMinutes", "60"}});
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  void launch() {
    appLog_ = (testDir() / "app.log").string();
    app_ = std::make_unique<RunningApp>(std::vector<std::string>{"KAVUNARURO_DEBUG=1"}, appLog_);
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  void command(const std::vector<std::string>& args) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
  }

  // The last line of the application's log that contains `text`.
  std::string lastLine(const std::string& text) {
    const std::string log = fileText(appLog_);
    const auto at = log.rfind(text);
    if (at == std::string::npos) return "no line with \"" + text + "\" in:\n" + log;
    const auto newline = log.rfind('\n', at);
    const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
    const auto end = log.find('\n', at);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }

  std::string status() { return runCommand({"--status", "--json"}).out; }

  bool listedSoon(int count) {
    return eventually([&] { return listedForApp(bus_.get()) == count; }, kListTimeout);
  }

  // Block locks that logind lists for the application's process (its delay
  // lock for sleep and wake keeps nothing awake).
  int logindBlocksOfApp() {
    const auto all = grants(*logind_);
    if (!all) return -1;
    int n = 0;
    for (const Grant& g : *all)
      n += g.pid == static_cast<std::uint32_t>(app_->pid()) && g.mode == "block";
    return n;
  }

  static inline std::unique_ptr<MockService> logind_;
  static inline std::unique_ptr<RealService> globalAccel_, powerdevil_;
  static inline bool powerdevilUp_ = false;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
  std::string appLog_;
};

TEST_F(KdeE2E, ASessionIsListedByPowerdevilUntilItStops) {
  launch();
  command({"--start"});
  EXPECT_TRUE(listedSoon(1)) << describe(bus_.get()) << "\napplication:\n" << fileText(appLog_);

  // Held, and through powerdevil: the last resort has nothing of ours.
  std::string state;
  EXPECT_TRUE(eventually([&] {
    state = status();
    return state.rfind(R"({"Look":"system","Failed":false,)", 0) == 0;
  })) << state;
  EXPECT_EQ(logindBlocksOfApp(), 0);
  // Its log names the service that granted it, after those it asked first.
  const std::string granted = lastLine("PreventUserIdleSystemSleep for KavunaRuro held: ");
  EXPECT_TRUE(granted.ends_with("; org.freedesktop.PowerManagement: granted")) << granted;

  command({"--stop"});
  EXPECT_TRUE(listedSoon(0)) << describe(bus_.get());
  EXPECT_EQ(status().rfind(R"({"Look":"asleep","Failed":false,)", 0), 0u);
  EXPECT_EQ(logindBlocksOfApp(), 0);

  // A second session asks again, and is listed again.
  command({"--start"});
  EXPECT_TRUE(listedSoon(1)) << describe(bus_.get());
  command({"--stop"});
  EXPECT_TRUE(listedSoon(0)) << describe(bus_.get());
}

TEST_F(KdeE2E, AKilledApplicationLeavesNothingListed) {
  launch();
  command({"--start"});
  ASSERT_TRUE(listedSoon(1)) << describe(bus_.get()) << "\napplication:\n" << fileText(appLog_);
  // No release is sent: powerdevil sees the holder's connection close.
  ASSERT_TRUE(app_->process().kill(SIGKILL));
  EXPECT_EQ(app_->process().wait(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_TRUE(listedSoon(0)) << describe(bus_.get());
}

// What another program holds through powerdevil is what --others lists;
// the application's own inhibition, listed beside it, never is.
TEST_F(KdeE2E, OthersListsAClientsInhibitionAndNeverTheApplications) {
  launch();
  command({"--start"});
  ASSERT_TRUE(listedSoon(1)) << describe(bus_.get()) << "\napplication:\n" << fileText(appLog_);

  HoldClient client("kde",
                    "pm = session.get_object('org.freedesktop.PowerManagement',\n"
                    "                        '/org/freedesktop/PowerManagement/Inhibit')\n"
                    "pm.Inhibit('backup-tool', 'copying',\n"
                    "           dbus_interface='org.freedesktop.PowerManagement.Inhibit')\n");
  ASSERT_TRUE(client.holding()) << client.output();
  bool matched = false;
  std::vector<std::string> listed =
      othersSoon({"system\tbackup-tool\tcopying\tpowerdevil"}, matched, kListTimeout);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed) << "\n" << describe(bus_.get());
  const CommandResult json = runCommand({"--others", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([{"kind":"system","program":"backup-tool","reason":"copying",)"
                      R"("service":"powerdevil"}])"
                      "\n");

  client.stop();
  listed = othersSoon({}, matched, kListTimeout);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed) << "\n" << describe(bus_.get());
}

// A powerdevil that restarts (an update, a crash) has forgotten the
// inhibition: the application sees it leave and holds the kind at once
// through what is left, and a stop then releases that.
TEST_F(KdeE2E, APowerdevilThatLeavesIsReplacedAtOnce) {
  launch();
  command({"--start"});
  ASSERT_TRUE(listedSoon(1)) << describe(bus_.get()) << "\napplication:\n" << fileText(appLog_);

  powerdevil_->stop();
  EXPECT_TRUE(eventually([&] { return logindBlocksOfApp() == 1; })) << fileText(appLog_);
  EXPECT_EQ(status().rfind(R"({"Look":"system","Failed":false,)", 0), 0u);

  startPowerdevil("powerdevil-again");
  ASSERT_TRUE(powerdevilUp_) << "powerdevil did not come back:\n" << powerdevil_->log();
  command({"--stop"});
  EXPECT_TRUE(eventually([&] { return logindBlocksOfApp() == 0; }));
  EXPECT_EQ(listedForApp(bus_.get()), 0) << describe(bus_.get());
}

}  // namespace
}  // namespace kr::test
