/*
 * Runs two Keepers on one WaitingAssertions against mocked desktop services, and checks the
 * process's own list of assertions against what the mocks have granted. Each case starts its
 * services first; then the Keepers take and drop assertions in turn. The process's list is
 * compared at once, while releases are awaited at the mocks.
 */
#include "services/keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "linux/inhibit/waiting_assertions.h"
#include "tests/assertions/assertion_test_support.h"

namespace kr::test {
namespace {

using Kinds = std::vector<std::string>;

Kinds sorted(Kinds kinds) {
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

std::vector<std::string> holders(const MockService& mock) {
  std::vector<std::string> who;
  // Without an answer from the mock the list stays empty.
  if (auto held = grants(mock))
    for (const Grant& g : *held) who.push_back(g.who);
  std::sort(who.begin(), who.end());
  return who;
}

struct DesktopCase {
  const char* label;
  std::vector<Present> present;
  // Equal pointers mean that one service grants both kinds, and the test then expects all holders
  // there.
  const InhibitionDouble* systemGranter;
  const InhibitionDouble* displayGranter;
};

std::ostream& operator<<(std::ostream& os, const DesktopCase& c) { return os << c.label; }

// On "Gnome" the session manager comes before both other services for either kind, so those two
// grant nothing.
const DesktopCase kDesktops[] = {
    {"Gnome", {{&kGnomeSession}, {&kScreenSaver}, {&kLogind}}, &kGnomeSession, &kGnomeSession},
    {"Xfce", {{&kPowerManagement}, {&kXfceScreenSaver}}, &kPowerManagement, &kXfceScreenSaver},
    {"LogindOnly", {{&kLogind}}, &kLogind, &kLogind},
};

class KeeperMineTest : public ::testing::TestWithParam<DesktopCase>, protected WaitingFixture {};

TEST_P(KeeperMineTest, ListsEveryAssertionOfTheProcessOncePerHolding) {
  const DesktopCase& c = GetParam();
  for (const Present& p : c.present) ASSERT_TRUE(start(*p.service, p.parameters));
  WaitingAssertions service(loop(), session_.get(), system_.get());
  Keeper a("KavunaRuro test A", service);
  Keeper b("KavunaRuro test B", service);
  const std::string system(kSystemAssertion);
  const std::string display(kDisplayAssertion);

  EXPECT_EQ(Keeper::mine(service), Kinds{});

  a.set(true, true);
  b.set(true, false);
  ASSERT_TRUE(a.system() && a.display() && b.system());
  // A holds both kinds and B one, so the system kind appears twice. Sorting leaves the order out
  // of the comparison.
  EXPECT_EQ(sorted(Keeper::mine(service)), sorted({system, display, system}));
  EXPECT_EQ(a.mine(), b.mine());
  if (c.systemGranter != c.displayGranter) {
    EXPECT_EQ(holders(*running(*c.systemGranter)),
              (std::vector<std::string>{"KavunaRuro test A", "KavunaRuro test B"}));
    EXPECT_EQ(holders(*running(*c.displayGranter)),
              (std::vector<std::string>{"KavunaRuro test A"}));
  } else {
    // One service holds it all, so A appears once per kind.
    EXPECT_EQ(
        holders(*running(*c.systemGranter)),
        (std::vector<std::string>{"KavunaRuro test A", "KavunaRuro test A", "KavunaRuro test B"}));
  }

  // Asking again holds nothing twice.
  a.set(true, true);
  EXPECT_EQ(Keeper::mine(service).size(), 3u);

  a.set(false, false);
  EXPECT_EQ(Keeper::mine(service), Kinds{system});
  // The list shrinks at once, but the release reaches the mock later, hence the waiting.
  EXPECT_TRUE(soon([&] {
    return holders(*running(*c.systemGranter)) == std::vector<std::string>{"KavunaRuro test B"};
  })) << "only B's is left";

  b.set(false, false);
  EXPECT_EQ(Keeper::mine(service), Kinds{});
  for (const auto& mock : mocks()) EXPECT_TRUE(holdsNothingSoon(*mock)) << mock->name();
}

INSTANTIATE_TEST_SUITE_P(Desktops, KeeperMineTest, ::testing::ValuesIn(kDesktops),
                         caseLabel<DesktopCase>);

}  // namespace
}  // namespace kr::test
