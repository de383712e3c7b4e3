// The built application while the desktop's services take their time to
// answer its first request: the control interface reports a refusal only
// when a service refused, or once the request has waited a second, never
// merely because the answer is on its way.

#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

// Every Failed value that the control interface announces, in order, and
// whether the second service held anything when a refusal was announced.
class FailedWatch {
 public:
  explicit FailedWatch(const MockService* next) : bus_(openSessionBus()), next_(next) {
    sd_bus_slot* slot = nullptr;
    if (bus_ && sd_bus_match_signal(bus_.get(), &slot, nullptr, kControlPath,
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    &FailedWatch::onChanged, this) >= 0)
      slot_.reset(slot);
  }
  bool ok() const { return static_cast<bool>(slot_); }

  // Takes in what has arrived.
  void pump() {
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }

  const std::vector<bool>& announced() const { return announced_; }
  bool nextHeldAtARefusal() const { return nextHeldAtARefusal_; }

 private:
  static int onChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& w = *static_cast<FailedWatch*>(self);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 ||
        std::string(interface) != kControlInterface ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
      return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      int failed = 0;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      if (std::string(name) == "Failed" && sd_bus_message_read(m, "v", "b", &failed) >= 0) {
        w.announced_.push_back(failed != 0);
        if (failed && w.next_)
          w.nextHeldAtARefusal_ = w.nextHeldAtARefusal_ || !grants(*w.next_)->empty();
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  }

  kr::Bus bus_;
  BusSlot slot_;
  const MockService* next_;
  std::vector<bool> announced_;
  bool nextHeldAtARefusal_ = false;
};

bool failedProperty(sd_bus* bus) {
  int value = 0;
  BusError error;
  sd_bus_get_property_trivial(bus, kApplicationId, kControlPath, kControlInterface, "Failed",
                              error.get(), 'b', &value);
  return value != 0;
}

struct FirstAnswerCase {
  const char* label;
  const char* gnome;  // GNOME's session manager's parameters
  bool next;          // org.freedesktop.PowerManagement runs too, and grants
  bool refusalShown;  // a refusal is announced on the way
  bool granted;       // in the end
};

std::ostream& operator<<(std::ostream& os, const FirstAnswerCase& c) { return os << c.label; }

const FirstAnswerCase kCases[] = {
    // Granted after half a second: no refusal is ever shown.
    {"SlowGrant", R"({"delay": 0.5})", false, false, true},
    // Refused: shown at once, and it stays.
    {"Refusal", R"({"refuse": true})", false, true, false},
    // Never answered: after a second the refusal shows, while the next
    // service has not even been asked; its grant then ends it.
    {"HungThenNext", R"({"hang": true})", true, true, true},
};

class FirstAnswerE2E : public ::testing::TestWithParam<FirstAnswerCase> {
 protected:
  void TearDown() override {
    if (app_) app_->process().stop();
  }
  std::unique_ptr<RunningApp> app_;
};

TEST_P(FirstAnswerE2E, ARefusalIsShownOnlyWhenRefusedOrWaitedTooLong) {
  const FirstAnswerCase& c = GetParam();
  auto gnome = startDouble(kGnomeSession, c.gnome);
  ASSERT_TRUE(gnome->ready());
  std::unique_ptr<MockService> next = c.next ? startDouble(kPowerManagement) : nullptr;
  ASSERT_TRUE(!c.next || next->ready());
  std::filesystem::remove_all(settingsFile().parent_path());
  // A session starts at launch; only the system kind is asked for.
  writeSettings({{"display", "false"}});
  Bus bus = openSessionBus();
  ASSERT_TRUE(bus);
  FailedWatch watch(next.get());
  ASSERT_TRUE(watch.ok());

  app_ = std::make_unique<RunningApp>();
  ASSERT_TRUE(app_->waitUntilOwned(bus.get())) << "the application did not start";
  const std::string wantLook = c.granted ? "system" : "asleep";
  ASSERT_TRUE(eventually([&] {
    watch.pump();
    return stringProperty(bus.get(), "Look") == wantLook &&
           failedProperty(bus.get()) != c.granted &&
           (!c.refusalShown || !watch.announced().empty());
  })) << stringProperty(bus.get(), "Look");
  watch.pump();

  // Announced only when it changes: a refusal, and the grant that ends it.
  std::vector<bool> expected;
  if (c.refusalShown)
    expected = c.granted ? std::vector<bool>{true, false} : std::vector<bool>{true};
  EXPECT_EQ(watch.announced(), expected);
  EXPECT_FALSE(watch.nextHeldAtARefusal()) << "the refusal came only once the next one was asked";
}

INSTANTIATE_TEST_SUITE_P(Gnome, FirstAnswerE2E, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace kr::test
