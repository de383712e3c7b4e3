// The built application against a screensaver that answers Inhibit only
// after 3.5 s, longer than the application waits before it asks the next
// service: whatever the user does meanwhile, once the late answers have
// arrived nothing is held that the session does not want.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

// Exercises the application while one service's answers lag behind the user's commands, and checks
// the grants and locks that remain at the doubles. One test goes through rounds of start and stop
// on the command line; the other lets ControlStorm send thousands of mixed calls from many
// connections. Both finish with a stop and then wait until no double lists anything for this
// application. The doubles are shared by the suite, the application is new for each test.
constexpr const char* kPath = "/org/kavunaruro/KavunaRuro";
constexpr const char* kInterface = "org.kavunaruro.KavunaRuro1";
constexpr const char* kSlowAnswer = R"({"delay": 3.5})";
// Longer than every late answer takes to arrive and be given back.
constexpr auto kSettleTimeout = 30s;

// rfind from position 0 can only match at the very start, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Clients of the control interface, each with a share of the calls and a
// few of them on their way at a time, all served by one loop.
class ControlStorm {
 public:
  // When a connection or the loop can't be set up, the constructor returns before total_ is set,
  // and run() then reports failure at once.
  ControlStorm(int clients, int calls) {
    sd_event* e = nullptr;
    if (sd_event_new(&e) >= 0) loop_.reset(e);
    for (int i = 0; i < clients; ++i) {
      auto c = std::make_unique<Client>();
      c->storm = this;
      // Shifts each client's sequence of calls, so that neighbouring clients send different ones
      // at the same moment.
      c->phase = i;
      // The remainder goes to the first clients, one call each, so the shares add up to exactly
      // calls.
      c->left = calls / clients + (i < calls % clients ? 1 : 0);
      c->bus = openSessionBus();
      if (!c->bus || !loop_ ||
          sd_bus_attach_event(c->bus.get(), loop_.get(), SD_EVENT_PRIORITY_NORMAL) < 0)
        return;
      clients_.push_back(std::move(c));
    }
    total_ = calls;
  }
  // Each client points back to this object and pending calls point to their client, so neither may
  // be copied. Clients live behind unique_ptr for the same reason: their addresses stay put while
  // the vector grows.
  ControlStorm(const ControlStorm&) = delete;
  ControlStorm& operator=(const ControlStorm&) = delete;
  ~ControlStorm() {
    for (auto& c : clients_) sd_bus_detach_event(c->bus.get());
  }

  // Sends every call and waits for every answer; false when the time ran out.
  bool run(std::chrono::seconds timeout) {
    if (!total_) return false;
    for (auto& c : clients_)
      for (int i = 0; i < kInFlight; ++i) send(*c);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A call that could not be sent will get no answer, so it has to count here as well for the
    // loop to end.
    while (answered_ + unsent_ < total_) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Waits at most 100,000 microseconds, a tenth of a second, so the deadline is checked even
      // when nothing arrives.
      if (sd_event_run(loop_.get(), 100'000) < 0) return false;
    }
    return unsent_ == 0;
  }

  int answered() const { return answered_; }
  int refused() const { return refused_; }

 private:
  static constexpr int kInFlight = 4;

  struct Client {
    ControlStorm* storm = nullptr;
    Bus bus;
    int phase = 0;
    int left = 0;
  };

  void send(Client& c) {
    if (c.left == 0) return;
    // With 100 calls, client 0 gets n = 99, 98, 97 and sends Toggle, Stop, Start; client 1 begins
    // with n = 100, a Start.
    const int n = --c.left + c.phase;
    int r = 0;
    switch (n % 3) {
      case 0:
        // Without a slot of our own the pending call belongs to the connection, which keeps it
        // until the answer.
        r = sd_bus_call_method_async(c.bus.get(), nullptr, kApplicationId, kPath, kInterface,
                                     "Toggle", &onReply, &c, "");
        break;
      case 1:
        r = sd_bus_call_method_async(c.bus.get(), nullptr, kApplicationId, kPath, kInterface,
                                     "Start", &onReply, &c, "d", 30.0);
        break;
      default:
        r = sd_bus_call_method_async(c.bus.get(), nullptr, kApplicationId, kPath, kInterface,
                                     "Stop", &onReply, &c, "");
        break;
    }
    if (r < 0) ++unsent_;
  }

  // Runs inside the loop of run(). Each answer sends the client's next call, which keeps up to
  // kInFlight of them under way until its share is used up. Error replies count as answered and as
  // refused.
  static int onReply(sd_bus_message* m, void* client, sd_bus_error*) {
    auto& c = *static_cast<Client*>(client);
    ++c.storm->answered_;
    if (sd_bus_message_is_method_error(m, nullptr)) ++c.storm->refused_;
    c.storm->send(c);
    return 0;
  }

  // Declared before the clients so that it is destroyed after them and their connections.
  EventLoop loop_;
  std::vector<std::unique_ptr<Client>> clients_;
  int total_ = 0;
  int answered_ = 0;
  int refused_ = 0;
  int unsent_ = 0;
};

class LateGrantsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    gnome_ = startDouble(kGnomeSession);
    // Only the screensaver is slow; the other doubles run with their default parameters.
    screensaver_ = startDouble(kScreenSaver, kSlowAnswer);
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
    // No session at launch, so each request to a service comes from the test's own commands.
    writeSettings({{"startAtLaunch", "false"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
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

  // logind's block locks of the application (its sleep delay lock keeps
  // nothing awake).
  size_t locks() {
    size_t n = 0;
    // Matched by process id, because unique_ is the application's name on the session bus while
    // logind is a service of the system bus.
    if (auto all = grants(*logind_))
      for (const Grant& g : *all)
        n += g.mode == "block" && static_cast<pid_t>(g.pid) == app_->pid();
    return n;
  }

  std::string heldEverywhere() {
    return "GNOME " + std::to_string(held(*gnome_)) + ", screensaver " +
           std::to_string(held(*screensaver_)) + ", logind " + std::to_string(locks());
  }

  bool nothingHeld() { return held(*gnome_) + held(*screensaver_) + locks() == 0; }

  std::string status() {
    const CommandResult r = runCommand({"--status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // args must not be empty, since a failure is reported under its first element.
  void expectDone(const std::vector<std::string>& args) {
    const CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
  }

  static inline std::unique_ptr<MockService> notifications_, gnome_, screensaver_, logind_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
  std::string unique_;
};

TEST_F(LateGrantsE2E, StartStopRoundsLeaveNothingHeld) {
  for (int round = 1; round <= 3; ++round) {
    // From the second round on, this can come while the screensaver still owes an answer to an
    // earlier round.
    expectDone({"--start"});
    // Once the display is kept awake, by whichever service, the round ends.
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = status();
      return startsWith(text, "起きている・画面も");
    })) << "round "
        << round << ": " << text;
    expectDone({"--stop"});
  }
  // The state must be right at once, while the grants may take until the last late answer has come
  // and been given back.
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_TRUE(eventually([&] { return nothingHeld(); }, kSettleTimeout))
      << "held after the last stop: " << heldEverywhere();
  EXPECT_EQ(status(), "眠れる\n");
}

TEST_F(LateGrantsE2E, AStormOfControlCallsLeavesNothingHeld) {
  // 60 clients with 100 calls each and 4 at a time, so up to 240 calls are under way together.
  ControlStorm storm(60, 6000);
  ASSERT_TRUE(storm.run(240s)) << storm.answered() << " of 6000 calls answered";
  EXPECT_EQ(storm.refused(), 0);
  // The order in which the calls arrive is not fixed, so a session may or may not be running after
  // the storm; the stop brings both cases to the same end.
  expectDone({"--stop"});
  EXPECT_EQ(status(), "眠れる\n");
  EXPECT_TRUE(eventually([&] { return nothingHeld(); }, kSettleTimeout))
      << "held after the storm and a stop: " << heldEverywhere();
}

}  // namespace
}  // namespace kr::test
