// A process that dies holding assertions leaves none behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "linux/bus/bus.h"
#include "tests/assertions/assertion_test_support.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHolderName = "org.kavunaruro.test.Holder";
constexpr const char* kWho = "KavunaRuro crash test";

struct CrashCase {
  const char* label;
  std::vector<Present> present;
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) { return os << c.label; }

// The services of each row must together hold exactly two grants; in the last row logind holds
// both.
const CrashCase kCrashCases[] = {
    {"GnomeAndScreenSaver", {{&kGnomeSession}, {&kScreenSaver}}},
    {"PowerManagementAndXfce", {{&kPowerManagement}, {&kXfceScreenSaver}}},
    {"LogindLocks", {{&kLogind}}},
};

class CrashTest : public ::testing::TestWithParam<CrashCase>, protected DoublesFixture {};

// Whether logind has let go of every lock of that kind within the timeout.
bool logindReleased(const MockService& logind, const char* what) {
  sd_bus_message* reply = nullptr;
  const int r =
      sd_bus_call_method(logind.bus(), kLogind.busName, kLogind.path, "org.freedesktop.DBus.Mock",
                         "WaitUntilReleased", nullptr, &reply, "ssu", what, "block", 20000u);
  BusMessage owned(reply);
  int released = 0;
  // r is tested first because a failed call leaves no reply to read. A failed call counts as not
  // released.
  return r >= 0 && sd_bus_message_read(reply, "b", &released) >= 0 && released;
}

TEST_P(CrashTest, KilledHolderLeavesNoInhibition) {
  for (const Present& p : GetParam().present) ASSERT_TRUE(start(*p.service, p.parameters));
  ChildProcess holder({KR_INHIBIT_HOLDER, kWho});
  ASSERT_GT(holder.pid(), 0);
  ASSERT_TRUE(waitForBusName(session_.get(), kHolderName, 20s))
      << "the holder was refused or did not start";
  // Taken while the holder lives: this unique name identifies its grants and, after the kill,
  // tells when its connection has gone.
  const std::string holderConnection = nameOwner(session_.get(), kHolderName);
  ASSERT_FALSE(holderConnection.empty());

  // Both kinds are held, by the holder.
  std::size_t taken = 0;
  for (const auto& mock : mocks()) {
    const auto held = grants(*mock);
    ASSERT_TRUE(held);
    for (const Grant& g : *held) {
      EXPECT_EQ(g.who, kWho);
      // logind is reached over the system bus, where the holder's session bus name means nothing,
      // so its locks are matched by pid.
      if (mock->name() == kLogind.busName) {
        EXPECT_EQ(g.pid, static_cast<std::uint32_t>(holder.pid()));
      } else {
        EXPECT_EQ(g.sender, holderConnection);
      }
    }
    taken += held->size();
  }
  // Proves that both were held before the kill; otherwise the empty lists at the end would prove
  // nothing.
  ASSERT_EQ(taken, 2u);

  // SIGKILL cannot be caught, so the holder runs no cleanup and the releases must follow from its
  // connections and descriptors closing.
  ASSERT_TRUE(holder.kill(SIGKILL));
  // A death by signal is reported as 128 plus its number, here 137.
  ASSERT_EQ(holder.wait(20s), 128 + SIGKILL);

  // Once the bus has seen the connection go, every service has been told.
  ASSERT_TRUE(waitForBusNameGone(session_.get(), holderConnection, 20s));
  // The wait above covers only the session bus, so logind is waited for separately, once per lock
  // kind. Cases without logind get null and skip this.
  if (MockService* logind = running(kLogind)) {
    EXPECT_TRUE(logindReleased(*logind, "sleep"));
    EXPECT_TRUE(logindReleased(*logind, "idle"));
  }
  for (const auto& mock : mocks()) {
    SCOPED_TRACE(mock->name());
    const auto held = grants(*mock);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, CrashTest, ::testing::ValuesIn(kCrashCases),
                         caseLabel<CrashCase>);

}  // namespace
}  // namespace kr::test
