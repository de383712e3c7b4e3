// The assertions as the running application holds them: on buses served by
// an event loop, with the engine re-applying whenever a grant arrives or is
// lost. Requests never wait, late grants are adopted or released, services
// that restart are asked again, and a system bus that goes away is opened
// again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "base/fd.h"
#include "engine/core.h"
#include "engine/memory_prefs.h"
#include "linux/bus/system_bus.h"
#include "linux/inhibit/desktop_assertions.h"
#include "linux/watch/sleep_watch.h"
#include "tests/assertions/assertion_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

constexpr Instant T0 = 1'800'000'000;
const Power kMains{false, 100};
constexpr const char* kHang = R"({"hang": true})";

// An sd-event loop that tests drive until what they wait for has happened.
class Loop {
 public:
  Loop() {
    sd_event* e = nullptr;
    if (sd_event_new(&e) >= 0) loop_.reset(e);
  }
  sd_event* get() const { return loop_.get(); }

  // Runs the loop until done() holds; false when `timeout` passed first.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (sd_event_run(loop_.get(), 50'000) < 0) return false;
    }
    return true;
  }

  // Runs everything that is ready now.
  void settle() {
    while (sd_event_run(loop_.get(), 0) > 0) {
    }
  }

 private:
  EventLoop loop_;
};

bool attach(sd_bus* bus, const Loop& loop) {
  return bus && sd_bus_attach_event(bus, loop.get(), SD_EVENT_PRIORITY_NORMAL) >= 0;
}

std::string uniqueName(sd_bus* bus) {
  const char* unique = nullptr;
  return bus && sd_bus_get_unique_name(bus, &unique) >= 0 ? unique : "";
}

// Whether `mock` holds an inhibition of this process (its connection `unique`
// on the session bus, its pid at logind), of logind kind `what`.
bool holdsOurs(const MockService& mock, const std::string& unique, const char* what = nullptr) {
  const auto held = grants(mock);
  if (!held) return false;
  for (const Grant& g : *held) {
    if (g.who != "KavunaRuro") continue;
    if (mock.name() == kLogind.busName) {
      if (g.pid == static_cast<std::uint32_t>(::getpid()) && g.mode == "block" &&
          (!what || g.what == what))
        return true;
    } else if (g.sender == unique) {
      return true;
    }
  }
  return false;
}

// The engine over the real desktop services, as the application wires it.
class BackgroundTest : public ::testing::Test, protected DoublesFixture {
 protected:
  void attachAll() {
    ASSERT_TRUE(attach(session_.get(), loop_));
    ASSERT_TRUE(attach(system_.get(), loop_));
    unique_ = uniqueName(session_.get());
    assertions_ = std::make_unique<DesktopAssertions>(
        session_.get(), system_.get(),
        DesktopAssertions::Handlers{.changed = [this] { core_->apply(); },
                                    .refused = [this] { ++refusals_; }});
    core_ = std::make_unique<Core>(store_, *assertions_, [this] {
      if (coreChanged_) coreChanged_();
    });
  }

  void TearDown() override {
    coreChanged_ = nullptr;  // it may use what a failed test left behind
    core_.reset();
    assertions_.reset();
    if (session_) sd_bus_detach_event(session_.get());
    if (system_) sd_bus_detach_event(system_.get());
  }

  Loop loop_;
  MemoryPrefs store_;
  std::unique_ptr<DesktopAssertions> assertions_;
  std::unique_ptr<Core> core_;
  // What a test does at each change of the engine.
  std::function<void()> coreChanged_;
  std::string unique_;
  int refusals_ = 0;  // requests that ended without a grant
};

// ---- A service that restarts during a session ------------------------------

struct RestartCase {
  const char* label;
  const InhibitionDouble* service;
  bool system;  // the kind it grants: system, else display
};

std::ostream& operator<<(std::ostream& os, const RestartCase& c) { return os << c.label; }

const RestartCase kRestartCases[] = {
    {"Gnome", &kGnomeSession, true},
    {"PowerManagement", &kPowerManagement, true},
    {"ScreenSaver", &kScreenSaver, false},
    {"XfceScreenSaver", &kXfceScreenSaver, false},
    {"Logind", &kLogind, true},
};

class RestartDuringSession : public BackgroundTest,
                             public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartDuringSession, TheLookTurnsFailedAtOnceAndTheNewInstanceGrantsWithinOneCheck) {
  const RestartCase& c = GetParam();
  MockService* mock = start(*c.service);
  ASSERT_TRUE(mock);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  const auto held = [&] { return c.system ? core_->keeper().system() : core_->keeper().display(); };

  core_->start(std::nullopt, T0);
  ASSERT_TRUE(loop_.runUntil(held)) << "the grant never arrived";
  ASSERT_TRUE(holdsOurs(*mock, unique_));
  core_->tick(T0 + 10, kMains);
  loop_.settle();
  EXPECT_TRUE(held()) << "a check dropped a grant that is still in force";

  ASSERT_TRUE(mock->restart());
  // The granting connection left the bus: nothing holds the kind now, and
  // the engine's state says so without waiting for a check.
  ASSERT_TRUE(loop_.runUntil([&] { return !held(); }));
  if (c.system) {
    EXPECT_TRUE(core_->failed(T0 + 10));
    EXPECT_EQ(core_->look(), Look::asleep);
  }
  // The request made at once found nobody; the check asks again.
  ASSERT_TRUE(loop_.runUntil([&] { return !assertions_->asking(); }));
  loop_.settle();

  core_->tick(T0 + 20, kMains);
  ASSERT_TRUE(loop_.runUntil([&] { return held() && holdsOurs(*mock, unique_); }))
      << "the restarted service was not asked again at the check";
  // logind and GNOME's session manager grant both kinds.
  EXPECT_EQ(grants(*mock)->size(), c.service == &kLogind || c.service == &kGnomeSession ? 2u : 1u);
  if (c.system) {
    EXPECT_FALSE(core_->failed(T0 + 20));
  }

  core_->stop(T0 + 30);
  ASSERT_TRUE(loop_.runUntil([&] { return !holdsOurs(*mock, unique_); }));
  EXPECT_EQ(assertions_->mine(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Desktops, RestartDuringSession, ::testing::ValuesIn(kRestartCases),
                         caseLabel<RestartCase>);

// ---- A service that comes back takes over from a later one ----------------

// The desktop's own service went away and logind's lock took its place; the
// desktop's idle handling heeds only its own service, so once that is back
// it is asked again and, when it grants, logind's lock is given back. The
// kind stays held throughout.
struct ReturnCase {
  const char* label;
  const InhibitionDouble* service;
  bool system;             // the kind it grants: system, else display
  const char* parameters;  // when it is back; empty: as before
  bool grants;             // when it is back
};

std::ostream& operator<<(std::ostream& os, const ReturnCase& c) { return os << c.label; }

const ReturnCase kReturnCases[] = {
    {"ScreenSaver", &kScreenSaver, false, "", true},
    {"XfceScreenSaver", &kXfceScreenSaver, false, "", true},
    {"Gnome", &kGnomeSession, true, "", true},
    {"PowerManagement", &kPowerManagement, true, "", true},
    {"ScreenSaverThatRefusesWhenBack", &kScreenSaver, false, R"({"refuse": true})", false},
};

// The calls a double logged; each instance starts its log afresh.
std::string callLog(const MockService& mock) {
  const char* dir = std::getenv("KR_TEST_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/mock-" + mock.name() + ".log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ServiceBack : public BackgroundTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ServiceBack, ItIsAskedAgainAndTakesOverFromLogindWithoutALapse) {
  const ReturnCase& c = GetParam();
  MockService* logind = start(kLogind);
  MockService* first = start(*c.service);
  ASSERT_TRUE(logind && first);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  const char* what = c.system ? "sleep" : "idle";
  const auto held = [&] { return c.system ? core_->keeper().system() : core_->keeper().display(); };
  std::vector<Look> looks;
  coreChanged_ = [&] { looks.push_back(core_->look()); };

  core_->start(std::nullopt, T0);
  ASSERT_TRUE(loop_.runUntil([&] { return held() && holdsOurs(*first, unique_); }));
  ASSERT_FALSE(holdsOurs(*logind, unique_, what));

  // GNOME's session manager grants both kinds; logind stands in for each.
  const std::size_t kinds = c.service == &kGnomeSession ? 2u : 1u;
  const auto allHeld = [&] { return core_->keeper().system() && core_->keeper().display(); };

  // Gone: logind's lock stands in.
  ASSERT_TRUE(first->stop());
  ASSERT_TRUE(loop_.runUntil([&] {
    return held() && holdsOurs(*logind, unique_, what) && (kinds == 1 || allHeld());
  })) << "logind was not asked when the service went";
  ASSERT_EQ(core_->look(), Look::display);
  looks.clear();

  // Back.
  MockService* back = *c.parameters ? start(*c.service, c.parameters) : first;
  ASSERT_TRUE(back == first ? first->restart() : back != nullptr);
  if (c.grants) {
    ASSERT_TRUE(loop_.runUntil([&] {
      return holdsOurs(*back, unique_) && !holdsOurs(*logind, unique_, what);
    })) << "the service was not asked again, or logind's lock was kept: "
        << holdsOurs(*back, unique_) << holdsOurs(*logind, unique_, what);
    EXPECT_EQ(grants(*back)->size(), kinds);
    EXPECT_EQ(assertions_->mine().size(), 2u) << "both kinds are held";
  } else {
    // Asked, it refused: logind keeps the kind. (A first call of the
    // test's own makes sure the new instance has started its log.)
    ASSERT_TRUE(grants(*back));
    ASSERT_TRUE(loop_.runUntil([&] { return callLog(*back).find("Inhibit") != std::string::npos; }))
        << "the service was not asked again";
    loop_.settle();
    EXPECT_TRUE(holdsOurs(*logind, unique_, what));
    EXPECT_TRUE(grants(*back)->empty());
  }
  EXPECT_TRUE(held());
  EXPECT_FALSE(core_->failed(T0 + 10));
  // The engine had nothing to notice: its look never changed.
  for (const Look look : looks) EXPECT_EQ(look, Look::display);

  // The check confirms what is held now, and asks nobody.
  core_->tick(T0 + 10, kMains);
  loop_.settle();
  EXPECT_TRUE(held());
  EXPECT_EQ(grants(*back)->size(), c.grants ? kinds : 0u);

  core_->stop(T0 + 20);
  ASSERT_TRUE(loop_.runUntil([&] {
    return !holdsOurs(*back, unique_) && !holdsOurs(*logind, unique_, "sleep") &&
           !holdsOurs(*logind, unique_, "idle");
  })) << "something was left held after the stop";
  coreChanged_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Desktops, ServiceBack, ::testing::ValuesIn(kReturnCases),
                         caseLabel<ReturnCase>);

TEST_F(BackgroundTest, LogindThatForgetsOurLockWithoutLeavingIsNoticedAtTheCheck) {
  // A lock can vanish without logind leaving the bus; the check asks logind
  // what it still lists.
  MockService* logind = start(kLogind);
  ASSERT_TRUE(logind);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  store_.setBool("display", false);
  core_->start(std::nullopt, T0);
  ASSERT_TRUE(loop_.runUntil([&] { return core_->keeper().system(); }));

  BusError error;
  ASSERT_GE(sd_bus_call_method(logind->bus(), kLogind.busName, kLogind.path,
                               "org.freedesktop.DBus.Mock", "ForgetLocks", error.get(), nullptr,
                               "u", static_cast<std::uint32_t>(::getpid())),
            0)
      << error.message();
  ASSERT_FALSE(holdsOurs(*logind, unique_, "sleep"));

  core_->tick(T0 + 10, kMains);
  ASSERT_TRUE(loop_.runUntil([&] {
    return holdsOurs(*logind, unique_, "sleep") && core_->keeper().system();
  })) << "the lost lock was not taken again";
  EXPECT_EQ(grants(*logind)->size(), 1u);
}

// ---- Nothing waits for a desktop service -----------------------------------

int onPing(sd_bus_message*, void* answered, sd_bus_error*) {
  *static_cast<bool*>(answered) = true;
  return 0;
}

TEST_F(BackgroundTest, AHungServiceBlocksNothingAndTheNextServiceGrants) {
  MockService* gnome = start(kGnomeSession, kHang);
  MockService* pm = start(kPowerManagement);
  ASSERT_TRUE(gnome && pm);
  ASSERT_NO_FATAL_FAILURE(attachAll());

  core_->start(std::nullopt, T0);
  // Nothing waited for the hung service: the request is on its way, and
  // shows as refused once it has been for too long.
  EXPECT_FALSE(core_->keeper().system());
  EXPECT_FALSE(core_->failed(T0));
  EXPECT_TRUE(core_->failed(T0 + kAnswerWait));

  // Meanwhile this connection answers others at once: a panel's call is
  // served while GNOME's Inhibit is still unanswered.
  Bus panel = openSessionBus();
  ASSERT_TRUE(attach(panel.get(), loop_));
  bool answered = false;
  ASSERT_GE(sd_bus_call_method_async(panel.get(), nullptr, unique_.c_str(), "/",
                                     "org.freedesktop.DBus.Peer", "Ping", &onPing, &answered, ""),
            0);
  ASSERT_TRUE(loop_.runUntil([&] { return answered; }));
  EXPECT_FALSE(core_->keeper().system()) << "the panel was answered only after the grant";

  // GNOME never answers; once its time is up the next service is asked.
  ASSERT_TRUE(loop_.runUntil([&] { return core_->keeper().system(); }));
  EXPECT_FALSE(core_->failed(T0 + 10));
  EXPECT_TRUE(holdsOurs(*pm, unique_));
  EXPECT_TRUE(grants(*gnome)->empty());

  // A check while the grant holds asks nobody again.
  core_->tick(T0 + 10, kMains);
  loop_.settle();
  EXPECT_EQ(grants(*pm)->size(), 1u);
  sd_bus_detach_event(panel.get());
}

TEST_F(BackgroundTest, ARequestOnItsWayIsNotSentTwice) {
  MockService* pm = start(kPowerManagement);
  ASSERT_TRUE(pm);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  store_.setBool("display", false);
  core_->start(std::nullopt, T0);
  // Checks and redraws before the answer arrives ask again: none sends.
  for (int i = 1; i <= 3; ++i) {
    core_->tick(T0 + i, kMains);
    core_->apply();
  }
  ASSERT_TRUE(loop_.runUntil([&] { return core_->keeper().system(); }));
  loop_.settle();
  const auto held = grants(*pm);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 1u);
}

// ---- Waiting for the first answer ------------------------------------------

// The engine shows a refusal only once a service refused, or once the
// request has waited kAnswerWait; the owner is told of a refusal that
// arrives later, so that it can show it then.
struct FirstAnswerCase {
  const char* label;
  const char* parameters;  // GNOME's session manager's, the only service
  bool granted;
};

std::ostream& operator<<(std::ostream& os, const FirstAnswerCase& c) { return os << c.label; }

const FirstAnswerCase kFirstAnswerCases[] = {
    {"SlowGrant", R"({"delay": 0.5})", true},
    {"Refusal", R"({"refuse": true})", false},
};

class FirstAnswer : public BackgroundTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswer, ARequestOnItsWayIsNoRefusalUntilItWaitedTooLong) {
  const FirstAnswerCase& c = GetParam();
  ASSERT_TRUE(start(kGnomeSession, c.parameters));
  ASSERT_NO_FATAL_FAILURE(attachAll());
  store_.setBool("display", false);

  core_->start(std::nullopt, T0);
  // The request is on its way.
  EXPECT_TRUE(assertions_->asking(kSystemAssertion, "KavunaRuro"));
  EXPECT_FALSE(core_->failed(T0));
  EXPECT_EQ(core_->failsAt(), T0 + kAnswerWait);

  ASSERT_TRUE(loop_.runUntil([&] { return !assertions_->asking(); }));
  loop_.settle();
  EXPECT_EQ(core_->keeper().system(), c.granted);
  // A refusal shows at once, whenever it came.
  EXPECT_EQ(core_->failed(T0), !c.granted);
  EXPECT_EQ(core_->failsAt(), std::nullopt);
  EXPECT_EQ(refusals_, c.granted ? 0 : 1);

  // The check asks again; the refusal stays shown, and its repetition is
  // told again.
  core_->tick(T0 + 10, kMains);
  ASSERT_TRUE(loop_.runUntil([&] { return !assertions_->asking(); }));
  EXPECT_EQ(core_->failed(T0 + 10), !c.granted);
  EXPECT_EQ(refusals_, c.granted ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Gnome, FirstAnswer, ::testing::ValuesIn(kFirstAnswerCases),
                         caseLabel<FirstAnswerCase>);

// ---- Late grants -------------------------------------------------------------

int onHasInhibitChanged(sd_bus_message* m, void* seen, sd_bus_error*) {
  int has = 0;
  if (sd_bus_message_read(m, "b", &has) >= 0) static_cast<std::vector<bool>*>(seen)->push_back(has);
  return 0;
}

TEST_F(BackgroundTest, AGrantArrivingAfterTheSessionEndedIsReleasedAtOnce) {
  MockService* pm = start(kPowerManagement);
  ASSERT_TRUE(pm);
  // The service announces each change of whether anything inhibits.
  Bus watcher = openSessionBus();
  std::vector<bool> seen;
  sd_bus_slot* slot = nullptr;
  ASSERT_GE(sd_bus_match_signal(watcher.get(), &slot, kPowerManagement.busName,
                                kPowerManagement.path, "org.freedesktop.PowerManagement.Inhibit",
                                "HasInhibitChanged", &onHasInhibitChanged, &seen),
            0);
  BusSlot subscription(slot);
  ASSERT_TRUE(attach(watcher.get(), loop_));
  ASSERT_NO_FATAL_FAILURE(attachAll());
  store_.setBool("display", false);

  core_->start(std::nullopt, T0);
  core_->stop(T0 + 1);

  ASSERT_TRUE(loop_.runUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "granted, then released";
  EXPECT_TRUE(grants(*pm)->empty());
  EXPECT_FALSE(core_->keeper().system());
  EXPECT_EQ(assertions_->mine(), std::vector<std::string>{});
  sd_bus_detach_event(watcher.get());
}

TEST_F(BackgroundTest, AGrantArrivingAfterANewStartIsAdoptedNotAskedTwice) {
  MockService* pm = start(kPowerManagement);
  ASSERT_TRUE(pm);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  store_.setBool("display", false);
  core_->start(std::nullopt, T0);
  core_->stop(T0 + 1);
  core_->start(std::nullopt, T0 + 2);
  ASSERT_TRUE(loop_.runUntil([&] { return core_->keeper().system(); }));
  loop_.settle();
  EXPECT_EQ(grants(*pm)->size(), 1u);
}

// ---- Slow answers ----------------------------------------------------------

// A screensaver takes the inhibition at once but its answer reaches us only
// after the 3 s that a request waits: the service answers late, or answers
// in time while our loop is stalled. Either way the request has moved on;
// the grant must still be taken up if the kind is wanted and nothing else
// holds it, and given back otherwise.
struct SlowCase {
  const char* label;
  const char* parameters;  // the screensaver's
  bool stall;              // the loop stops running until after the deadline
  bool stopped;            // the session ended before the answer arrived
  bool logind;             // logind grants the kind too, as the next mechanism
};

std::ostream& operator<<(std::ostream& os, const SlowCase& c) { return os << c.label; }

constexpr const char* kLateAnswer = R"({"delay": 3.5})";
constexpr const char* kInTimeAnswer = R"({"delay": 1})";
constexpr auto kStall = 3500ms;

const SlowCase kSlowCases[] = {
    {"LateAnswerNoLongerWanted", kLateAnswer, false, true, false},
    {"LateAnswerStillWanted", kLateAnswer, false, false, false},
    {"LateAnswerAfterLogindGranted", kLateAnswer, false, false, true},
    {"LateAnswerNobodyWants", kLateAnswer, false, true, true},
    {"StalledLoopNoLongerWanted", kInTimeAnswer, true, true, false},
    {"StalledLoopStillWanted", kInTimeAnswer, true, false, false},
    {"StalledLoopWithLogind", kInTimeAnswer, true, false, true},
};

class SlowAnswer : public BackgroundTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowAnswer, NoGrantIsLeftBehindAndAWantedKindIsHeldOnce) {
  const SlowCase& c = GetParam();
  MockService* saver = start(kScreenSaver, c.parameters);
  ASSERT_TRUE(saver);
  MockService* logind = c.logind ? start(kLogind) : nullptr;
  ASSERT_TRUE(!c.logind || logind);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  const auto ours = [&](const MockService& m) {
    std::size_t n = 0;
    if (const auto held = grants(m))
      for (const Grant& g : *held)
        n += m.name() == kLogind.busName
                 ? g.pid == static_cast<std::uint32_t>(::getpid()) && g.what == "idle"
                 : g.sender == unique_;
    return n;
  };
  const auto holdings = [&] { return ours(*saver) + (logind ? ours(*logind) : 0); };

  core_->start(std::nullopt, T0);
  // The screensaver has taken it; its answer is on its way.
  ASSERT_TRUE(loop_.runUntil([&] { return ours(*saver) == 1; }));
  if (c.stopped) core_->stop(T0 + 1);
  if (c.stall) std::this_thread::sleep_for(kStall);

  if (c.stopped) {
    EXPECT_TRUE(loop_.runUntil([&] { return holdings() == 0 && !assertions_->asking(); }))
        << holdings() << " inhibitions are left although the session ended";
  } else {
    // Held through exactly one service, whichever answered first.
    EXPECT_TRUE(loop_.runUntil([&] {
      return core_->keeper().display() && holdings() == 1 && !assertions_->asking();
    })) << "display held: "
        << core_->keeper().display() << ", inhibitions: " << holdings();
    if (!c.logind) {
      EXPECT_EQ(assertions_->mine(), std::vector<std::string>{std::string(kDisplayAssertion)});
    }
    core_->stop(T0 + 2);
    EXPECT_TRUE(loop_.runUntil([&] { return holdings() == 0; }))
        << holdings() << " inhibitions are left after the stop";
  }
  EXPECT_FALSE(core_->keeper().display());
  EXPECT_EQ(assertions_->mine(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Screensaver, SlowAnswer, ::testing::ValuesIn(kSlowCases),
                         caseLabel<SlowCase>);

TEST_F(BackgroundTest, AServiceThatOwesAnAnswerIsNotAskedTheSameAgain) {
  MockService* saver = start(kScreenSaver, kLateAnswer);
  ASSERT_TRUE(saver);
  ASSERT_NO_FATAL_FAILURE(attachAll());
  core_->start(std::nullopt, T0);
  ASSERT_TRUE(loop_.runUntil([&] { return holdsOurs(*saver, unique_); }));
  // The deadline passes with nobody else to ask; a check asks again while
  // the screensaver still owes its answer.
  ASSERT_TRUE(loop_.runUntil([&] { return !assertions_->asking(); }));
  ASSERT_FALSE(core_->keeper().display());
  core_->tick(T0 + 10, kMains);
  loop_.settle();
  EXPECT_EQ(grants(*saver)->size(), 1u) << "asked twice: it would grant twice";
  // Its answer, when it comes, is taken up.
  EXPECT_TRUE(loop_.runUntil([&] { return core_->keeper().display(); }));
  EXPECT_EQ(grants(*saver)->size(), 1u);
  core_->stop(T0 + 20);
  EXPECT_TRUE(loop_.runUntil([&] { return grants(*saver)->empty(); }));
}

// ---- The system bus goes away and comes back -------------------------------

// A bus daemon of the test's own, so that it can be stopped and started again.
class PrivateBus {
 public:
  explicit PrivateBus(std::string socket) : socket_(std::move(socket)) { start(); }
  std::string address() const { return "unix:path=" + socket_; }
  // Accepts connections: the daemon makes its socket file a moment before
  // it listens on it, and a client that comes in between is refused.
  bool up() const {
    const Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socket_.copy(where.sun_path, sizeof where.sun_path - 1);
    return probe &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  }
  void stop() {
    daemon_.stop();
    std::filesystem::remove(socket_);
  }
  void start() {
    std::filesystem::remove(socket_);
    daemon_ = ChildProcess(
        {"dbus-daemon", "--config-file=" + std::string(KR_SOURCE_DIR) + "/tests/harness/bus.conf",
         "--address=" + address(), "--nofork", "--nopidfile"});
    for (int i = 0; i < 500 && !up(); ++i) std::this_thread::sleep_for(10ms);
  }

 private:
  std::string socket_;
  ChildProcess daemon_;
};

TEST(SystemBusRestart, LocksAreTakenAgainOnTheNewBus) {
  const char* dir = std::getenv("KR_TEST_DIR");
  ASSERT_TRUE(dir);
  PrivateBus bus(std::string(dir) + "/restartable-system.sock");
  ASSERT_TRUE(bus.up());
  const EnvVar address("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  auto logind = startDouble(kLogind);
  ASSERT_TRUE(logind->ready());

  Loop loop;
  Bus session = openSessionBus();
  ASSERT_TRUE(attach(session.get(), loop));
  // What follows the system bus is made with its first connection.
  std::function<void(sd_bus*)> follow;
  SystemBus system(
      loop.get(),
      [&follow](sd_bus* b) {
        if (follow) follow(b);
      },
      100'000);
  ASSERT_TRUE(system.get());
  MemoryPrefs store;
  std::unique_ptr<Core> core;
  DesktopAssertions assertions(session.get(), system.get(),
                               {.changed = [&core] { core->apply(); }});
  core = std::make_unique<Core>(store, assertions);
  SleepWatch sleep(system.get(), {});
  // As the application follows the system bus.
  follow = [&](sd_bus* b) {
    sleep.setBus(b);
    assertions.setSystemBus(b);
    core->apply();
  };
  const auto allHeld = [&](const MockService& l) {
    return core->keeper().system() && core->keeper().display() && sleep.holdsDelayLock() &&
           holdsOurs(l, "", "sleep") && holdsOurs(l, "", "idle");
  };

  core->start(std::nullopt, T0);
  ASSERT_TRUE(loop.runUntil([&] { return allHeld(*logind); }));

  bus.stop();
  logind->process().stop();
  // Nothing holds the machine awake now, and the engine says so.
  ASSERT_TRUE(loop.runUntil([&] { return core->failed(T0 + 5) && !sleep.holdsDelayLock(); }));
  EXPECT_EQ(core->look(), Look::asleep);
  EXPECT_FALSE(system.get());

  bus.start();
  ASSERT_TRUE(bus.up());
  logind = startDouble(kLogind);
  ASSERT_TRUE(logind->ready());
  ASSERT_TRUE(loop.runUntil([&] { return allHeld(*logind); }))
      << "the locks were not taken again on the new system bus";
  EXPECT_FALSE(core->failed(T0 + 5));
  const auto locks = grants(*logind);
  ASSERT_TRUE(locks);
  EXPECT_EQ(locks->size(), 3u) << "sleep and idle block locks and the sleep delay lock";

  core->stop(T0 + 10);
  follow = nullptr;
  core.reset();
}

}  // namespace
}  // namespace kr::test
