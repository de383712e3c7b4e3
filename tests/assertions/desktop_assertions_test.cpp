/*
 * Checks which D-Bus service ends up holding a request to keep the system or the display awake,
 * and what becomes of that hold afterwards. The tests start mock desktop services, send requests
 * through WaitingAssertions or DesktopAssertions over a session and a system bus, and then read
 * the grants back from the mocks, so both sides of the exchange are compared. Two tables drive the
 * parameterized suites, one for the order of preference among services and one for services that
 * restart. The remaining tests cover ids, destruction, confirmation by logind, running on an event
 * loop and the wording of the log.
 */
#include "linux/inhibit/desktop_assertions.h"
#include "linux/inhibit/waiting_assertions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "tests/assertions/assertion_test_support.h"
#include "tests/support/env_var.h"

namespace kr::test {
namespace {

using Kinds = std::vector<std::string>;

// Sent as the requester's name and expected back in a grant's who field. The log tests spell it
// out inside their expected text, so a change here has to be made there too.
constexpr const char* kName = "KavunaRuro test";
constexpr const char* kRefuse = R"({"refuse": true})";
// Rows with this expect the next service in the order to grant, so a service that does not answer
// must not end the search.
constexpr const char* kHang = R"({"hang": true})";

// Must equal, byte for byte, the reason the code under test sends for each kind. Any type other
// than kSystemAssertion gets the display text, which does no harm for the unknown type because its
// row expects no grant to compare.
std::string reasonFor(std::string_view type) {
  return type == kSystemAssertion ? "起きている" : "画面も起きている";
}

// ---- Which service grants each kind -------------------------------------

struct MechanismCase {
  const char* label;
  std::string_view type;
  // Services start in the order listed. The rows named "Before" list them in the reverse of the
  // expected preference, so starting first cannot be what makes a service win.
  std::vector<Present> present;
  const InhibitionDouble* granter;  // null: refused
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const MechanismCase& c) { return os << c.label; }

// Together the rows fix two orders: GNOME, power management, logind for the system, and GNOME,
// ScreenSaver, Xfce, logind for the display. A refusal, a hang or a missing capability moves on to
// the next service. For example, DisplayRefusedByScreenSaverFromLogind starts two services, the
// first refuses, and logind must hold the lock.
const MechanismCase kMechanismCases[] = {
    {"SystemByGnomeAlone", kSystemAssertion, {{&kGnomeSession}}, &kGnomeSession},
    {"SystemByPowerManagementAlone", kSystemAssertion, {{&kPowerManagement}}, &kPowerManagement},
    {"SystemByLogindAlone", kSystemAssertion, {{&kLogind}}, &kLogind},
    {"SystemGnomeBeforeOthers",
     kSystemAssertion,
     {{&kLogind}, {&kPowerManagement}, {&kGnomeSession}},
     &kGnomeSession},
    {"SystemPowerManagementBeforeLogind",
     kSystemAssertion,
     {{&kLogind}, {&kPowerManagement}},
     &kPowerManagement},
    {"SystemNotFromScreensavers",
     kSystemAssertion,
     {{&kScreenSaver}, {&kXfceScreenSaver}},
     nullptr},
    {"SystemRefusedByGnomeFromPowerManagement",
     kSystemAssertion,
     {{&kGnomeSession, kRefuse}, {&kPowerManagement}},
     &kPowerManagement},
    {"SystemGnomeHangsFromLogind",
     kSystemAssertion,
     {{&kGnomeSession, kHang}, {&kLogind}},
     &kLogind},
    {"SystemRefusedByAll",
     kSystemAssertion,
     {{&kGnomeSession, kRefuse}, {&kPowerManagement, kRefuse}, {&kLogind, kRefuse}},
     nullptr},
    {"DisplayByGnomeAlone", kDisplayAssertion, {{&kGnomeSession}}, &kGnomeSession},
    {"DisplayByScreenSaverAlone", kDisplayAssertion, {{&kScreenSaver}}, &kScreenSaver},
    {"DisplayByXfceAlone", kDisplayAssertion, {{&kXfceScreenSaver}}, &kXfceScreenSaver},
    {"DisplayByLogindAlone", kDisplayAssertion, {{&kLogind}}, &kLogind},
    {"DisplayGnomeBeforeOthers",
     kDisplayAssertion,
     {{&kLogind}, {&kXfceScreenSaver}, {&kScreenSaver}, {&kGnomeSession}},
     &kGnomeSession},
    {"DisplayScreenSaverBeforeOthers",
     kDisplayAssertion,
     {{&kLogind}, {&kXfceScreenSaver}, {&kScreenSaver}},
     &kScreenSaver},
    {"DisplayXfceBeforeLogind",
     kDisplayAssertion,
     {{&kLogind}, {&kXfceScreenSaver}},
     &kXfceScreenSaver},
    {"DisplayNotFromPowerManagement", kDisplayAssertion, {{&kPowerManagement}}, nullptr},
    {"DisplayRefusedByGnomeFromScreenSaver",
     kDisplayAssertion,
     {{&kGnomeSession, kRefuse}, {&kScreenSaver}},
     &kScreenSaver},
    {"DisplayGnomeWithoutIdleFromScreenSaver",
     kDisplayAssertion,
     {{&kGnomeSession, kSuspendOnly}, {&kScreenSaver}},
     &kScreenSaver},
    {"DisplayGnomeHangsFromScreenSaver",
     kDisplayAssertion,
     {{&kGnomeSession, kHang}, {&kScreenSaver}},
     &kScreenSaver},
    {"DisplayRefusedByScreenSaverFromLogind",
     kDisplayAssertion,
     {{&kScreenSaver, kRefuse}, {&kLogind}},
     &kLogind},
    {"DisplayNothingOffered", kDisplayAssertion, {}, nullptr},
    {"UnknownTypeNeverGranted",
     "PreventSystemSleep",
     {{&kGnomeSession}, {&kPowerManagement}, {&kScreenSaver}, {&kLogind}},
     nullptr},
};

class MechanismTest : public ::testing::TestWithParam<MechanismCase>, protected WaitingFixture {};

// Looks at every running mock, not just the expected granter, so a grant left behind at a service
// that was passed over fails the test too. In SystemGnomeHangsFromLogind, GNOME must hold nothing
// while logind holds exactly one lock.
TEST_P(MechanismTest, FirstOfferedServiceThatGrantsHoldsItUntilReleased) {
  const MechanismCase& c = GetParam();
  for (const Present& p : c.present)
    ASSERT_TRUE(start(*p.service, p.parameters)) << p.service->busName;
  WaitingAssertions assertions(loop(), session_.get(), system_.get());

  const std::uint32_t id = assertions.create(c.type, kName);

  for (const auto& mock : mocks()) {
    SCOPED_TRACE(mock->name());
    const auto held = grants(*mock);
    // Stops here if the grants could not be had, so that a failed query is not taken for an empty
    // list.
    ASSERT_TRUE(held);
    if (!c.granter || mock->name() != c.granter->busName) {
      EXPECT_TRUE(held->empty());
      continue;
    }
    // Exactly one: a request that was sent twice would leave a second grant, which a single
    // release would not clear.
    ASSERT_EQ(held->size(), 1u);
    const Grant& g = held->front();
    EXPECT_EQ(g.who, kName);
    EXPECT_EQ(g.why, reasonFor(c.type));
    if (c.granter == &kGnomeSession) {
      // "suspending the computer", or "the session being idle" for the display.
      EXPECT_EQ(g.flags, c.type == kSystemAssertion ? 4u : 8u);
    }
    // logind also records the caller. The object under test runs inside the test process, so the
    // process and user ids must be the test's own.
    if (c.granter == &kLogind) {
      EXPECT_EQ(g.what, c.type == kSystemAssertion ? "sleep" : "idle");
      EXPECT_EQ(g.mode, "block");
      EXPECT_EQ(g.pid, static_cast<std::uint32_t>(::getpid()));
      EXPECT_EQ(g.uid, static_cast<std::uint32_t>(::getuid()));
    }
  }
  // A refusal gives id 0 and leaves nothing to release. The return also keeps the code below from
  // dereferencing a null granter.
  if (!c.granter) {
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(assertions.mine(), Kinds{});
    return;
  }
  ASSERT_NE(id, 0u);
  EXPECT_EQ(assertions.mine(), Kinds{std::string(c.type)});

  assertions.release(id);

  EXPECT_TRUE(holdsNothingSoon(*running(*c.granter)));
  EXPECT_EQ(assertions.mine(), Kinds{});
}

INSTANTIATE_TEST_SUITE_P(Desktops, MechanismTest, ::testing::ValuesIn(kMechanismCases),
                         caseLabel<MechanismCase>);

// ---- Holding and releasing ----------------------------------------------

class DesktopAssertionsTest : public ::testing::Test, protected WaitingFixture {};

TEST_F(DesktopAssertionsTest, WithoutBusesEverythingIsRefused) {
  // Refused at once: nothing is on its way.
  DesktopAssertions assertions(nullptr, nullptr);
  EXPECT_EQ(assertions.create(kSystemAssertion, kName), 0u);
  EXPECT_EQ(assertions.create(kDisplayAssertion, kName), 0u);
  // create() returns 0 both for a refusal and for a request still under way; asking() tells the
  // two apart, and here it has to be false.
  EXPECT_FALSE(assertions.asking());
  EXPECT_EQ(assertions.mine(), Kinds{});
  assertions.release(1);  // nothing to release, nothing happens
}

TEST_F(DesktopAssertionsTest, ReleasingAnUnknownOrSpentIdLeavesTheOthersHeld) {
  MockService* gnome = start(kGnomeSession);
  ASSERT_TRUE(gnome);
  WaitingAssertions assertions(loop(), session_.get(), system_.get());
  const std::uint32_t first = assertions.create(kSystemAssertion, "first");
  const std::uint32_t second = assertions.create(kSystemAssertion, "second");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Both requests are of the same kind, so ids must belong to single requests and not to kinds.
  EXPECT_NE(first, second);

  assertions.release(0);
  // Larger than either id unless the sum wraps around, so it matches neither: ids 1 and 2 would
  // give 4.
  assertions.release(first + second + 1);
  assertions.release(first);
  // The repeated release must not reach the grant that "second" still holds at the same service.
  assertions.release(first);  // already released

  EXPECT_TRUE(soon([&] {
    const auto held = grants(*gnome);
    return held && held->size() == 1 && held->front().who == "second";
  }));
  EXPECT_EQ(assertions.mine(), Kinds{std::string(kSystemAssertion)});
}

// No release() is called: the end of the inner scope has to do it. Both kinds are asked for, so
// the destructor must let go of more than one hold.
TEST_F(DesktopAssertionsTest, DestroyingReleasesWhatIsStillHeld) {
  MockService* gnome = start(kGnomeSession);
  MockService* logind = start(kLogind);
  ASSERT_TRUE(gnome && logind);
  {
    WaitingAssertions assertions(loop(), session_.get(), system_.get());
    ASSERT_NE(assertions.create(kSystemAssertion, kName), 0u);
    ASSERT_NE(assertions.create(kDisplayAssertion, kName), 0u);
  }
  EXPECT_TRUE(holdsNothingSoon(*gnome));
  EXPECT_TRUE(holdsNothingSoon(*logind));
}

// Takes a logind lock on the test's connection, beside the object under test
// but in the same process. The lock lives as long as the returned reply.
BusMessage lockBeside(sd_bus* system, const char* what, const char* mode) {
  // Stays null if the call fails, and the callers assert on the result. The lock's descriptor
  // belongs to the reply message, so freeing the message closes it and ends the lock.
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(system, kLogind.busName, kLogind.path, "org.freedesktop.login1.Manager",
                     "Inhibit", nullptr, &reply, "ssss", what, "beside", "test", mode);
  return BusMessage(reply);
}

// Has logind drop every lock of this process without a word.
bool forgetOurLocks(const MockService& logind) {
  // sd-bus reads variadic arguments by the signature, so the process id is cast to the 32-bit
  // unsigned type that "u" stands for.
  return sd_bus_call_method(logind.bus(), kLogind.busName, kLogind.path,
                            "org.freedesktop.DBus.Mock", "ForgetLocks", nullptr, nullptr, "u",
                            static_cast<std::uint32_t>(::getpid())) >= 0;
}

// Shows that mine() follows logind's own list and not just what was granted earlier: the assertion
// is never released here, yet it drops out of the result and comes back as the locks at logind
// change.
TEST_F(DesktopAssertionsTest, LogindConfirmsOnlyWithBlockLocksOfThisProcess) {
  MockService* logind = start(kLogind);
  ASSERT_TRUE(logind);
  WaitingAssertions assertions(loop(), session_.get(), system_.get());
  ASSERT_NE(assertions.create(kSystemAssertion, kName), 0u);
  ASSERT_EQ(assertions.mine(), Kinds{std::string(kSystemAssertion)});

  // logind lost its state and knows nothing of our lock. A sleep delay lock
  // of this process (the application takes one for its own sleep handling)
  // keeps nothing awake and confirms nothing.
  ASSERT_TRUE(forgetOurLocks(*logind));
  // Kept in a named variable on purpose; a discarded reply would end the lock before mine() is
  // asked.
  const BusMessage delay = lockBeside(system_.get(), "sleep", "delay");
  ASSERT_TRUE(delay);
  EXPECT_EQ(assertions.mine(), Kinds{});

  // A block lock of this process that names several kinds covers sleep too.
  const BusMessage combined = lockBeside(system_.get(), "idle:sleep", "block");
  ASSERT_TRUE(combined);
  // The lock names idle as well, but no display assertion was created, and only the system kind is
  // expected.
  EXPECT_EQ(assertions.mine(), Kinds{std::string(kSystemAssertion)});
}

TEST_F(DesktopAssertionsTest, WorksOnBusesAttachedToAnEventLoop) {
  MockService* gnome = start(kGnomeSession);
  MockService* logind = start(kLogind);
  ASSERT_TRUE(gnome && logind);
  DesktopAssertions assertions(session_.get(), system_.get());

  // Nothing is waited for: the first asks send the requests, and the grants
  // that arrive meanwhile wait for the next ask.
  EXPECT_EQ(assertions.create(kSystemAssertion, kName), 0u);
  EXPECT_EQ(assertions.create(kDisplayAssertion, kName), 0u);
  std::uint32_t system = 0, display = 0;
  // Bounds the loop, so a reply that never comes fails the assertions below instead of hanging the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((system == 0 || display == 0) && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 50,000 microseconds, or 50 ms, for an event before the next ask. A negative
    // result is an error from the loop.
    ASSERT_GE(sd_event_run(loop(), 50'000), 0);
    // Asks only while there is no id. Another create() after a success could take a second hold
    // whose id would be overwritten and never released.
    if (system == 0) system = assertions.create(kSystemAssertion, kName);
    if (display == 0) display = assertions.create(kDisplayAssertion, kName);
  }
  ASSERT_NE(system, 0u);
  ASSERT_NE(display, 0u);
  EXPECT_TRUE(assertions.holds(system) && assertions.holds(display));
  // In the order the grants were claimed, which the replies' order decides.
  EXPECT_THAT(assertions.mine(), ::testing::UnorderedElementsAre(std::string(kSystemAssertion),
                                                                 std::string(kDisplayAssertion)));

  assertions.release(system);
  assertions.release(display);
  // A zero timeout handles what is ready without waiting, so the releases get one turn of the loop
  // before the mocks are read.
  ASSERT_GE(sd_event_run(loop(), 0), 0);
  const auto cookies = grants(*gnome);
  const auto locks = grants(*logind);
  ASSERT_TRUE(cookies && locks);
  EXPECT_TRUE(cookies->empty());
  EXPECT_TRUE(locks->empty());
  EXPECT_EQ(assertions.mine(), Kinds{});
}

// ---- What the log says about refusals --------------------------------------

// Standard error into a file for one scope.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    // Sends text buffered earlier to the old target, so that it does not land in the capture file.
    std::fflush(stderr);
    saved_ = ::dup(2);
    // O_TRUNC starts every capture empty, which matters because tests use the same file name.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    // Has to come before descriptor 2 is switched back, or buffered text would go to the real
    // standard error.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  // Reads the file from its start on each call, so the result holds all lines since the capture
  // began and not just the new ones.
  std::vector<std::string> lines() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string path_;
  // Duplicate of the original descriptor 2, kept open so that the destructor can put it back.
  int saved_ = -1;
};

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Follows the log through three stages by its total line count: two equal refusals give one
// warning, a third with debugging on adds a plain line, and a grant adds a line for the changed
// outcome.
TEST_F(DesktopAssertionsTest, ARefusalIsLoggedWithEveryAnswerOncePerChangeOfOutcome) {
  MockService* gnome = start(kGnomeSession, kRefuse);
  ASSERT_TRUE(gnome && start(kLogind, kRefuse));
  WaitingAssertions assertions(loop(), session_.get(), system_.get());
  const EnvVar quiet("KAVUNARURO_DEBUG", nullptr);
  StderrCapture log(std::string(std::getenv("KR_TEST_DIR")) + "/stderr.txt");

  ASSERT_EQ(assertions.create(kSystemAssertion, kName), 0u);
  ASSERT_EQ(assertions.create(kSystemAssertion, kName), 0u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << "the same refusal is warned about once";
  const std::string line = lines[0];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("kavunaruro: warning: PreventUserIdleSystemSleep for KavunaRuro test "
                       "not granted: ",
                       0),
            0u)
      << line;
  EXPECT_TRUE(has(line,
                  "org.gnome.SessionManager: refused (org.freedesktop.DBus.Error."
                  "AccessDenied: Inhibiting is not allowed)"))
      << line;
  // This service was never started, yet the line must name it: a refusal accounts for services
  // that are absent as well as those that said no.
  EXPECT_TRUE(has(line, "org.freedesktop.PowerManagement: not running")) << line;
  EXPECT_TRUE(has(line,
                  "org.freedesktop.login1: refused (org.freedesktop.DBus.Error."
                  "AccessDenied"))
      << line;

  {
    const EnvVar debug("KAVUNARURO_DEBUG", "1");
    ASSERT_EQ(assertions.create(kSystemAssertion, kName), 0u);
  }
  lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << "a repeated refusal is a detail";
  // "kavunaruro: " is 12 characters and "warning: " is 9, so joining the first 12 to everything
  // from position 21 on removes just the word "warning" with its colon and space.
  EXPECT_EQ(lines[1], line.substr(0, 12) + line.substr(21)) << "the same words, without warning";

  // The outcome changes: the service grants now.
  ASSERT_TRUE(gnome->stop());
  MockService* granting = start(kGnomeSession);
  ASSERT_TRUE(granting);
  ASSERT_NE(assertions.create(kSystemAssertion, kName), 0u);
  lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(has(lines[2],
                  "warning: PreventUserIdleSystemSleep for KavunaRuro test held: "
                  "org.gnome.SessionManager: granted"))
      << lines[2];
}

// Counts lines that contain the text; several matches within one line count once.
std::size_t countHaving(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return has(l, part); }));
}

TEST_F(DesktopAssertionsTest, ACallOnAClosedBusIsNoNews) {
  // A closed bus is the user logging out (or the bus daemon going): every
  // call on it fails, and none of that is worth a warning. The services on
  // a bus still open are asked as ever.
  MockService* logind = start(kLogind);
  ASSERT_TRUE(logind);
  // A separate connection is closed here, which leaves the fixture's own session bus alone.
  Bus closed = openSessionBus();
  ASSERT_TRUE(closed);
  // Closing ends the connection but does not free the object, so the pointer handed to the
  // assertions stays valid while closed owns it.
  sd_bus_close(closed.get());
  WaitingAssertions assertions(loop(), closed.get(), system_.get());
  const EnvVar quiet("KAVUNARURO_DEBUG", nullptr);
  StderrCapture log(std::string(std::getenv("KR_TEST_DIR")) + "/stderr.txt");

  // logind grants; the session services could not be asked.
  ASSERT_NE(assertions.create(kSystemAssertion, kName), 0u);
  ASSERT_NE(assertions.create(kSystemAssertion, kName), 0u);
  // Nor can logind be asked for its list once the system bus is closed.
  sd_bus_close(system_.get());
  // Called twice so that neither a first failure nor a repeated one gets into the log.
  assertions.confirm();
  assertions.confirm();
  const auto lines = log.lines();
  EXPECT_EQ(countHaving(lines, "cannot ask"), 0u);
  // ENOTCONN is what sd-bus reports for calls on a closed connection; its text must not slip out
  // in some other wording.
  EXPECT_EQ(countHaving(lines, std::strerror(ENOTCONN)), 0u);
}

// ---- A service that restarts forgets what it granted ---------------------

struct RestartCase {
  const char* label;
  const InhibitionDouble* service;
  std::string_view type;
};

std::ostream& operator<<(std::ostream& os, const RestartCase& c) { return os << c.label; }

// Only the row's service is started, so it has to be the granter, and each type must be one that
// the service grants on its own. GNOME appears twice because it grants both kinds.
const RestartCase kRestartCases[] = {
    {"Gnome", &kGnomeSession, kSystemAssertion},
    {"GnomeDisplay", &kGnomeSession, kDisplayAssertion},
    {"PowerManagement", &kPowerManagement, kSystemAssertion},
    {"ScreenSaver", &kScreenSaver, kDisplayAssertion},
    {"XfceScreenSaver", &kXfceScreenSaver, kDisplayAssertion},
    {"Logind", &kLogind, kSystemAssertion},
};

class RestartTest : public ::testing::TestWithParam<RestartCase>, protected WaitingFixture {};

// Asks the service for an inhibition on a connection other than the one
// under test, as another application would.
std::uint32_t inhibitAsAnotherClient(const MockService& mock, const InhibitionDouble& d) {
  sd_bus_message* reply = nullptr;
  // The two screensaver services use their bus name as interface name too, which is the last
  // branch.
  const char* iface = d.path == kGnomeSession.path      ? "org.gnome.SessionManager"
                      : d.path == kPowerManagement.path ? "org.freedesktop.PowerManagement.Inhibit"
                                                        : d.busName;
  // GNOME's call takes four arguments, name, window id, reason and flags, where the others take
  // just name and reason. Window 0 and flag 4 are passed here, the flag being the one for
  // suspending.
  const int r = d.path == kGnomeSession.path
                    ? sd_bus_call_method(mock.bus(), d.busName, d.path, iface, "Inhibit", nullptr,
                                         &reply, "susu", "other", 0u, "other's", 4u)
                    : sd_bus_call_method(mock.bus(), d.busName, d.path, iface, "Inhibit", nullptr,
                                         &reply, "ss", "other", "other's");
  // Takes ownership before the first return, so the reply is freed on every path.
  BusMessage owned(reply);
  std::uint32_t cookie = 0;
  // Zero stands for failure, which is why the caller asserts a nonzero cookie. The short circuit
  // avoids reading from a reply that never came.
  if (r < 0 || sd_bus_message_read(reply, "u", &cookie) < 0) return 0;
  return cookie;
}

TEST_P(RestartTest, RestartedServiceNoLongerConfirmsAndKeepsOtherClientsInhibitions) {
  const RestartCase& c = GetParam();
  MockService* mock = start(*c.service);
  ASSERT_TRUE(mock);
  WaitingAssertions assertions(loop(), session_.get(), system_.get());
  const std::uint32_t id = assertions.create(c.type, kName);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(assertions.mine(), Kinds{std::string(c.type)});

  ASSERT_TRUE(mock->restart());
  // Nothing was released, but the instance that made the grant is gone, so the hold must not be
  // reported any longer.
  EXPECT_EQ(assertions.mine(), Kinds{});

  if (c.service == &kLogind) return;  // locks are descriptors, not shared numbers
  // The new instance counts its cookies afresh; ours must not reach it.
  ASSERT_NE(inhibitAsAnotherClient(*mock, *c.service), 0u);
  // If old and new instance count from the same number, our stale cookie equals the other
  // client's. Passing it on would then cancel that client's inhibition, so the single grant left
  // must still be "other".
  assertions.release(id);
  const auto held = grants(*mock);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().who, "other");
}

INSTANTIATE_TEST_SUITE_P(Desktops, RestartTest, ::testing::ValuesIn(kRestartCases),
                         caseLabel<RestartCase>);

}  // namespace
}  // namespace kr::test
