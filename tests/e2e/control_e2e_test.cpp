// The control interface and the command line against the built application
// on private buses: what each flag does to the desktop's doubles and to the
// state the application reports, and how bad values, a missing copy and a
// hung copy are answered.

#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/when.h"
#include "linux/bus/bus.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

// Drives the built application from outside and compares three views of it: the grants its doubles
// record, the text or JSON its own command prints, and the settings it stores. The doubles live
// for the whole suite, while settings, bus connection and application start afresh for each test.
// A test writes its settings before launch(), which starts the process and notes its unique bus
// name; held() and the announcement count use that name to tell this copy's traffic from others'.
// Grants arrive in the background, so waits for them go through eventually().
constexpr const char* kPath = "/org/kavunaruro/KavunaRuro";
constexpr const char* kInterface = "org.kavunaruro.KavunaRuro1";

// Seconds since the Unix epoch with their fraction, the same scale as End in the JSON and the
// argument of StartUntil, so the three can be compared and added to directly.
double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// rfind with position 0 can match only at index 0, so it does not search the rest of the string.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The number after "key": in one flat JSON object.
double jsonNumber(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  // NaN makes the comparisons in the tests fail, so a missing key cannot pass for End being 0,
  // which is what a session without an end reports.
  if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  // Skips the two quotes and the colon around the key: for End that is 3 + 3 = 6 characters. stod
  // stops at the first character that is not part of the number, so what follows in the object
  // does not matter.
  return std::stod(json.substr(at + key.size() + 3));
}

// GoogleTest builds a new fixture object for each test, so bus_, app_ and unique_ begin empty,
// while the static doubles carry over from one test to the next.
class ControlE2E : public ::testing::Test {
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
    // A fatal failure here skips the test body but still runs TearDown(), which therefore has to
    // cope with app_ being null.
    for (MockService* m : {notifications_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m && m->ready()) << (m ? m->name() : "a double") << " did not start";
    // Stored counters would otherwise carry over between tests, and the exact statCount values
    // expected below would be off.
    std::filesystem::remove_all(settingsFile().parent_path());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
  }

  void TearDown() override {
    if (app_) {
      // A process held by SIGSTOP does not act on a termination request until it is continued. The
      // hung-copy test can leave it in that state if an assertion ends it early.
      app_->process().kill(SIGCONT);
      app_->process().stop();
    }
  }

  void launch() {
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    // Read only after the wait, since the name has no owner to ask for until the copy has taken
    // it.
    unique_ = RunningApp::owner(bus_.get());
  }

  size_t held(const MockService& service) {
    size_t n = 0;
    // Counts by sender, so a grant held by another connection does not count. When grants() yields
    // no value the result is 0.
    if (auto all = grants(service))
      for (const Grant& g : *all) n += g.sender == unique_;
    return n;
  }

  std::string status() {
    const CommandResult r = runCommand({"--status"});
    // These checks count on every call: when status() is polled, one failing run fails the test
    // even if a later run succeeds.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    return r.out;
  }

  // Expects the status to begin with prefix soon: grants arrive in the
  // background, so right after a start it may still say that none was granted.
  void expectStatusStartingWith(const std::string& prefix) {
    // Kept outside the lambda so that the failure message shows the last status read.
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = status();
      return startsWith(text, prefix);
    })) << text;
  }

  std::string json() {
    const CommandResult r = runCommand({"--status", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  void expectDone(const std::vector<std::string>& args) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
  }

  // Calls a method of the interface with one argument; the error's name, empty on success.
  template <typename T>
  std::string callWith(const char* method, const char* type, T value) {
    BusError error;
    sd_bus_message* reply = nullptr;
    // The value goes through C variadic arguments, so its C++ type has to match the D-Bus type: a
    // double for "d", an int for "b". That is why callers write -1.0 and 15.0 for numbers and 0
    // for false.
    const int r = sd_bus_call_method(bus_.get(), kApplicationId, kPath, kInterface, method,
                                     error.get(), &reply, type, value);
    BusMessage owned(reply);
    // The "?" keeps a failure without an error name apart from success, which is the empty string.
    return r < 0 ? std::string(error.name() ? error.name() : "?") : std::string();
  }

  static inline std::unique_ptr<MockService> notifications_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
  std::string unique_;
};

TEST_F(ControlE2E, EachFlagActsAndTheStatusTellsIt) {
  writeSettings({{"startAtLaunch", "false"}, {"defaultMinutes", "60"}});
  launch();
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_EQ(held(*gnome_), 0u);

  // The two clock readings enclose the moment the session starts, so its end must lie between
  // before + 5400 and after + 5400 seconds (90 minutes).
  const double before = now();
  expectDone({"--start", "90m"});
  const double after = now();
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 1 && held(*screensaver_) == 1; }));
  expectStatusStartingWith("起きている・画面も　残り1:30（");
  std::string state = json();
  EXPECT_TRUE(startsWith(state, R"({"Look":"display","Failed":false,"Text":"起きている・画面も)"))
      << state;
  const double end = jsonNumber(state, "End");
  EXPECT_GE(end, before + 5400);
  EXPECT_LE(end, after + 5400);

  expectDone({"--extend", "30"});
  // Extending adds to the session's end and not to the present time, so the result is exact: 30
  // minutes give end + 1800, and the second 30, in the joined form, end + 3600.
  EXPECT_DOUBLE_EQ(jsonNumber(json(), "End"), end + 1800);
  expectDone({"--extend=30m"});
  EXPECT_DOUBLE_EQ(jsonNumber(json(), "End"), end + 3600);

  expectDone({"--stop"});
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 0 && held(*screensaver_) == 0; }));
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_EQ(storedSettings()["statCount"], "1");

  // Without a value: the default length.
  expectDone({"--start"});
  expectStatusStartingWith("起きている・画面も　残り1:00（");
  expectDone({"--toggle"});
  EXPECT_EQ(status(), "眠れる\n");
  expectDone({"--toggle"});
  expectStatusStartingWith("起きている・画面も　残り1:00（");

  expectDone({"--start", "forever"});
  expectStatusStartingWith("起きている・画面も\n");  // and nothing after
  // An End of 0 marks a session without an end. Extending it is a well-formed request that cannot
  // be met, hence status 1 below and not the 2 given for bad values.
  EXPECT_EQ(jsonNumber(json(), "End"), 0);
  const CommandResult noEnd = runCommand({"--extend", "15"});
  EXPECT_EQ(noEnd.status, 1);
  EXPECT_NE(noEnd.err.find("no session with an end"), std::string::npos) << noEnd.err;
  EXPECT_EQ(status(), "起きている・画面も\n");

  // A clock time: its next occurrence in the user's zone.
  const double t0 = now();
  expectDone({"--start", "7:30"});
  const double t1 = now();
  const double until = jsonNumber(json(), "End");
  // 7:30 may pass between the two readings: t0 at 7:29:59 gives today's 7:30, t1 at 7:30:01
  // tomorrow's. Either is right.
  EXPECT_TRUE(until == When::next(7, 30, t0) || until == When::next(7, 30, t1)) << until;
  // The three are the 90m start, the plain start after the stop, and the toggle that switched on
  // again; "forever" and "7:30" each replaced a running session.
  EXPECT_EQ(storedSettings()["statCount"], "3") << "replacing a session counts no new one";
}

TEST_F(ControlE2E, TheInterfaceRefusesBadNumbersAndAnnouncesChanges) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {-1.0, nan, inf, -inf, 2.5})
    EXPECT_EQ(callWith("Start", "d", bad), "org.freedesktop.DBus.Error.InvalidArgs") << bad;
  EXPECT_EQ(callWith("StartUntil", "d", now() - 60), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(callWith("StartUntil", "d", -1.0), "org.freedesktop.DBus.Error.InvalidArgs");
  // The number is valid here, but nothing is running, so the error is the interface's own and not
  // InvalidArgs.
  EXPECT_EQ(callWith("Extend", "d", 15.0), "org.kavunaruro.KavunaRuro1.Error.NoEnd");
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_EQ(held(*gnome_), 0u);

  EXPECT_EQ(callWith("StartUntil", "d", now() + 3600), "");
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 1; }));
  // A session with an end is running now, so these refusals come from the values and not from
  // NoEnd.
  for (const double bad : {-5.0, 0.0, nan, inf})
    EXPECT_EQ(callWith("Extend", "d", bad), "org.freedesktop.DBus.Error.InvalidArgs") << bad;

  // Turning the display off: one announcement with what changed.
  BusMonitor monitor;
  // The constructor waits for the reply to BecomeMonitor, so the monitor is already recording when
  // the next call is sent.
  ASSERT_TRUE(monitor.ok());
  EXPECT_EQ(callWith("SetDisplay", "b", 0), "");
  EXPECT_TRUE(eventually([&] { return held(*screensaver_) == 0; }));
  // Only the display kind is let go; the session goes on holding the system kind.
  EXPECT_EQ(held(*gnome_), 1u);
  const std::string state = json();
  EXPECT_TRUE(startsWith(state, R"({"Look":"system","Failed":false,"Text":"起きている　残り)"))
      << state;
  EXPECT_NE(state.find(R"("Display":false)"), std::string::npos) << state;
  const auto announcements = [&](BusMonitor& m) {
    size_t n = 0;
    // drain() returns everything its monitor has recorded since it was made, not just what is new.
    // The first argument of PropertiesChanged is the interface whose properties changed.
    for (const Seen& s : m.drain())
      n += s.sender == unique_ && s.member == "PropertiesChanged" && s.arg0 == kInterface;
    return n;
  };
  EXPECT_GE(announcements(monitor), 1u);
  // Setting what is set changes nothing and announces nothing; the text
  // ("残り1:00") stays the same for the first minute of the session.
  BusMonitor quiet;
  // A second monitor starts with an empty record, so the announcement counted above cannot show up
  // in this count.
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(callWith("SetDisplay", "b", 0), "");
  EXPECT_EQ(runCommand({"--status"}).status, 0);
  // drain() returns once the bus has been quiet for 200 ms, so the count includes an announcement
  // sent shortly after the calls. Reading the status must not cause one either.
  EXPECT_EQ(announcements(quiet), 0u);
  EXPECT_EQ(held(*gnome_), 1u);
}

TEST_F(ControlE2E, BadValuesChangeNothing) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  expectDone({"--start", "30m"});
  const std::string before = json();
  // Some of these are wrong only in their place: 7:30 is a valid value for --start but not for
  // --extend, --start may stand without a value but --extend may not, and --json needs --status.
  const std::vector<std::vector<std::string>> bad = {
      {"--start", "banana"}, {"--extend", "0"}, {"--start", "25:00"},        {"--start", "-5"},
      {"--extend"},          {"--stop", "now"}, {"--start", "1h", "--stop"}, {"--json"},
      {"--extend", "7:30"},  {"--start", "7:5"}};
  for (const auto& args : bad) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 2) << args.front();
    EXPECT_TRUE(startsWith(r.err, "kavunaruro: ")) << r.err;
    // The first newline has to be the last character. An empty text would pass this line, as both
    // sides would be npos; the prefix check above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Words that are no option: refused with a line that names them.
  for (const std::string word : {"--Stop", "stop", "--bogus", "--stauts", "-x"}) {
    const CommandResult r = runCommand({word});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.err, "kavunaruro: unknown argument " + word + " (see kavunaruro --help)\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // In the last case a valid option comes before an unknown word. It must not take effect first,
  // which the comparison of the JSON below would reveal.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--stop=x"}, {"--toggle=1"}, {"--start=banana"}, {"--stop", "--bogus"}}) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 2) << args.front();
    EXPECT_TRUE(startsWith(r.err, "kavunaruro: ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  // -h is --help: it prints the help and touches nothing.
  const CommandResult help = runCommand({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--toggle"), std::string::npos) << help.out;
  // Comparing the whole object shows at once whether a refused command stopped, replaced or
  // extended the session.
  EXPECT_EQ(json(), before);
  EXPECT_EQ(storedSettings()["statCount"], "1");
}

TEST_F(ControlE2E, WithoutARunningCopy) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--status"}, {"--toggle"}, {"--start", "90m"}, {"--stop"}}) {
    const CommandResult r = runCommand(args);
    // Status 1 means that the command was understood but could not be carried out; the malformed
    // ones further down give 2.
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.err, "kavunaruro: not running\n");
    EXPECT_FALSE(RunningApp::ownerPid(bus_.get()) > 0) << "nothing was started";
  }
  // A joined value is a value: the command goes to the missing copy.
  const CommandResult joined = runCommand({"--start=5"});
  EXPECT_EQ(joined.status, 1);
  EXPECT_EQ(joined.err, "kavunaruro: not running\n");
  // Words that are no option start nothing either, with or without the
  // start at launch, which would keep the machine awake.
  writeSettings({{"startAtLaunch", "true"}});
  for (const auto& args : std::vector<std::vector<std::string>>{{"--stauts"},
                                                                {"stop"},
                                                                {"--start=5", "now"},
                                                                {"--Stop"},
                                                                {"--selftestX"},
                                                                {"--stop=x"}}) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 2) << args.front() << ": " << r.err;
    EXPECT_TRUE(startsWith(r.err, "kavunaruro: ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(RunningApp::ownerPid(bus_.get()) > 0) << args.front() << " started the tray";
    EXPECT_EQ(grants(*gnome_).value_or(std::vector<Grant>(1)).size(), 0u) << args.front();
  }
  // No session bus at all.
  const CommandResult r = runCommand({"--status"}, {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
  // Both variables are withheld because sd-bus falls back to the socket in XDG_RUNTIME_DIR when no
  // address is set. A missing bus is reported just like a missing copy.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kavunaruro: not running\n");
  // Help and version need no bus.
  const CommandResult help = runCommand({"--help"}, {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--toggle"), std::string::npos);
  const CommandResult version = runCommand({"--version"}, {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(startsWith(version.out, "kavunaruro ")) << version.out;
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
}

TEST_F(ControlE2E, AHungCopyGivesUpWithStatusOne) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  // A stopped process keeps its connection and its bus name, so the command finds an owner but
  // gets no reply, and has to end by its own timeout. If it hung instead, runCommand() would give
  // -1 after 30 seconds.
  ASSERT_TRUE(app_->process().kill(SIGSTOP));
  const CommandResult r = runCommand({"--toggle"});
  EXPECT_EQ(r.status, 1) << "it returned, and with 1";
  EXPECT_EQ(r.err, "kavunaruro: the running copy does not answer\n");
  ASSERT_TRUE(app_->process().kill(SIGCONT));
}

}  // namespace
}  // namespace kr::test
