#include "engine/core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"

namespace kr {
namespace {

constexpr Instant S = 1'800'000'000;

TEST(Core, ConstructionRegistersDefaultsAndWritesNothing) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("core.fresh");
  {
    Core core(store, service);
    EXPECT_TRUE(core.display());
    EXPECT_TRUE(core.startAtLaunch());
    EXPECT_TRUE(core.startOnRuro());
    EXPECT_EQ(core.batteryLimit(), 10);
    EXPECT_TRUE(core.hotkey());
    EXPECT_EQ(core.defaultMinutes(), 0);
    EXPECT_FALSE(core.awake());
    EXPECT_FALSE(core.failed());
    EXPECT_EQ(core.look(), Look::asleep);
    EXPECT_FALSE(core.session().has_value());
    EXPECT_FALSE(core.lastEnd().has_value());
    EXPECT_EQ(core.keeper().name(), "KavunaRuro");
    EXPECT_EQ(service.platformCalls(), 0);
    EXPECT_FALSE(std::filesystem::exists(store.file()));

    core.setHotkey(false);
    core.setStartOnRuro(false);
  }
  // Only what was written is persistent: the registered defaults are not.
  FilePrefs reopened = test::openStore("core.fresh");
  EXPECT_FALSE(reopened.boolForKey("hotkey"));
  EXPECT_FALSE(reopened.boolForKey("startOnRuro"));
  EXPECT_FALSE(reopened.boolForKey("display"));
  EXPECT_FALSE(reopened.boolForKey("startAtLaunch"));
  EXPECT_EQ(reopened.integerForKey("batteryLimit"), 0);
}

TEST(Core, SettingsAreReadFromTheStoreAtEveryUse) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("core.settings");
  Core core(store, service, "KavunaRuro selftest 3");
  store.setInteger("defaultMinutes", 45);
  store.setBool("display", false);
  core.toggle(S);
  ASSERT_TRUE(core.session().has_value());
  EXPECT_EQ(core.session()->end, S + 2700);
  EXPECT_EQ(core.look(), Look::system);
  ASSERT_EQ(service.held.size(), 1u);
  EXPECT_EQ(service.held[0].name, "KavunaRuro selftest 3");
}

TEST(Core, ChangeCallbackSeesTheFinalState) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("core.callback");
  Core core(store, service);
  struct Seen {
    bool awake;
    Look look;
    std::size_t held;
    std::optional<Reason> lastEnd;
    double total;
  };
  std::vector<Seen> seen;
  core.onChange = [&] {
    seen.push_back({core.awake(), core.look(), service.held.size(), core.lastEnd(), core.stats().total()});
  };

  core.start(15, S);
  core.tick(S + 880, {false, 100});
  core.tick(S + 905, {false, 100});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].awake);
  EXPECT_EQ(seen[0].look, Look::display);
  EXPECT_EQ(seen[0].held, 2u);
  EXPECT_FALSE(seen[1].awake);
  EXPECT_EQ(seen[1].look, Look::asleep);
  EXPECT_EQ(seen[1].held, 0u);
  EXPECT_EQ(seen[1].lastEnd, Reason::timeUp);
  EXPECT_DOUBLE_EQ(seen[1].total, 20);
}

}  // namespace
}  // namespace kr
