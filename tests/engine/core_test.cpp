/*
 * Checks the engine's settings, its change callback and the bounds on a session's length. Each
 * case builds a Core on a settings store and an AssertionDouble, then passes the instants in as
 * arguments, so no test waits for a clock. Results are read back from three sides: the Core's
 * getters, the double's record of what is held, and the store opened a second time. The two table
 * tests give every row its own store and Core, so rows do not influence each other.
 */
#include "engine/core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"

namespace kr {
namespace {

// Base instant in seconds; the tests add offsets to it, so 45 minutes later is S + 2700.
constexpr Instant S = 1'800'000'000;

TEST(Core, ConstructionRegistersDefaultsAndWritesNothing) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("core.fresh");
  {
    // The inner scope ends the Core before the settings are opened again below, so what is read
    // there can come only from the file.
    Core core(store, service);
    EXPECT_TRUE(core.display());
    EXPECT_TRUE(core.startAtLaunch());
    EXPECT_TRUE(core.startOnRuro());
    EXPECT_EQ(core.batteryLimit(), 10);
    EXPECT_TRUE(core.hotkey());
    EXPECT_EQ(core.defaultMinutes(), 0);
    EXPECT_FALSE(core.awake());
    EXPECT_FALSE(core.failed(S));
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
  // No Core has registered defaults on this store. display reads false here though the engine said
  // true, and batteryLimit reads 0 instead of 10: neither was ever written.
  EXPECT_FALSE(reopened.boolForKey("hotkey"));
  EXPECT_FALSE(reopened.boolForKey("startOnRuro"));
  EXPECT_FALSE(reopened.boolForKey("display"));
  EXPECT_FALSE(reopened.boolForKey("startAtLaunch"));
  EXPECT_EQ(reopened.integerForKey("batteryLimit"), 0);
}

TEST(Core, SettingsAreReadFromTheStoreAtEveryUse) {
  test::AssertionDouble service;
  FilePrefs store = test::openStore("core.settings");
  Core core(store, service, nullptr, "KavunaRuro selftest 3");
  // Both settings are written after the Core was built, so toggle passes only if it reads the
  // store at that moment and not a copy from construction.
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
  // The snapshot is taken inside the callback. If the engine reported a change before finishing
  // it, the assertions, the last end or the total would still show the old state here.
  struct Seen {
    bool awake;
    Look look;
    std::size_t held;
    std::optional<Reason> lastEnd;
    double total;
  };
  std::vector<Seen> seen;
  // The lambda refers to `core` while that object is still being built, so it must not run before
  // the constructor has returned.
  Core core(store, service, [&seen, &service, &core] {
    seen.push_back(
        {core.awake(), core.look(), service.held.size(), core.lastEnd(), core.stats().total()});
  });

  core.start(15, S);
  core.tick(S + 880, {false, 100});
  core.tick(S + 905, {false, 100});
  // The start and the end make two calls; the check at S + 880 changes nothing that is reported.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].awake);
  EXPECT_EQ(seen[0].look, Look::display);
  EXPECT_EQ(seen[0].held, 2u);
  EXPECT_FALSE(seen[1].awake);
  EXPECT_EQ(seen[1].look, Look::asleep);
  EXPECT_EQ(seen[1].held, 0u);
  EXPECT_EQ(seen[1].lastEnd, Reason::timeUp);
  // The session ends at S + 900. The step of 880 seconds before the first check is not counted,
  // and the next one counts from 880 to the end at 900, not to the check at 905: 20 seconds.
  EXPECT_DOUBLE_EQ(seen[1].total, 20);
}

constexpr Duration kMaxAhead = 60.0 * static_cast<double>(kMaxSessionMinutes);
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A store of its own, emptied, with what the settings file holds.
FilePrefs freshStore(const std::string& domain) {
  // openStore keeps what a domain already holds, which the reopening checks rely on, so the domain
  // is removed first.
  FilePrefs::removeDomain(test::storeDir(), domain);
  return test::openStore(domain);
}

TEST(Core, AStoredDefaultLengthNoSessionCanHaveReadsAsWithoutEnd) {
  const struct {
    const char* name;
    std::function<void(FilePrefs&)> put;
    // A double, because 1e300 fits no integer. The largest integer is compared after the same
    // rounding to double.
    double stored;  // what the file keeps
    std::int64_t read;
  } cases[] = {
      {"nothing stored", [](FilePrefs&) {}, 0, 0},
      {"45 minutes", [](FilePrefs& p) { p.setInteger("defaultMinutes", 45); }, 45, 45},
      {"the longest", [](FilePrefs& p) { p.setInteger("defaultMinutes", kMaxSessionMinutes); },
       kMaxSessionMinutes, kMaxSessionMinutes},
      {"one minute more",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kMaxSessionMinutes + 1); },
       kMaxSessionMinutes + 1, 0},
      {"the largest integer", [](FilePrefs& p) { p.setInteger("defaultMinutes", kInt64Max); },
       static_cast<double>(kInt64Max), 0},
      {"1e300", [](FilePrefs& p) { p.setDouble("defaultMinutes", 1e300); }, 1e300, 0},
      {"-60", [](FilePrefs& p) { p.setInteger("defaultMinutes", -60); }, -60, 0},
      {"-1", [](FilePrefs& p) { p.setInteger("defaultMinutes", -1); }, -1, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AssertionDouble service;
    const std::string domain = "core.default" + std::to_string(n++);
    FilePrefs store = freshStore(domain);
    Core core(store, service);
    // Written after construction and past the engine's own setter, so the limits have to be
    // applied when the value is read.
    c.put(store);
    EXPECT_EQ(core.defaultMinutes(), c.read);
    // The file keeps what was written; only the engine's reading changes.
    EXPECT_EQ(test::openStore(domain).doubleForKey("defaultMinutes"), c.stored);
  }
}

// Every way a session starts or moves its end, with S as the instant of the
// last call.
TEST(Core, NoSessionEndLiesMoreThanAHundredYearsAhead) {
  const Power mains{false, 100};
  const struct {
    const char* name;
    std::function<void(FilePrefs&)> put;  // the settings file
    std::function<void(Core&)> run;
    // Compared exactly with the session's end. Without a value the session has to run without an
    // end.
    std::optional<Duration> ahead;  // the end after S; nothing: no end
    // The minutes asked for, even where the end was cut short; -1 once extend or startUntil has
    // set the end; 0 without an end.
    std::int64_t plan;
  } cases[] = {
      {"the longest start",
       {},
       [](Core& c) { c.start(kMaxSessionMinutes, S); },
       kMaxAhead,
       kMaxSessionMinutes},
      {"a start one minute longer",
       {},
       [](Core& c) { c.start(kMaxSessionMinutes + 1, S); },
       kMaxAhead,
       kMaxSessionMinutes + 1},
      {"a start of the largest integer",
       {},
       [](Core& c) { c.start(kInt64Max, S); },
       kMaxAhead,
       kInt64Max},
      {"the longest start and 79 longest extensions",
       {},
       [](Core& c) {
         // Every extension meets the bound again, so 80 longest lengths in a row still end where
         // one does.
         c.start(kMaxSessionMinutes, S);
         for (int i = 0; i < 79; ++i) c.extend(kMaxSessionMinutes, S);
       },
       kMaxAhead,
       -1},
      {"an extension at the bound",
       {},
       [](Core& c) {
         c.start(kMaxSessionMinutes, S);
         c.extend(60, S);
       },
       kMaxAhead,
       -1},
      {"an extension a day later moves the bound with now",
       {},
       [](Core& c) {
         // The first end lies a day short of the bound as seen from S. The extension may use that
         // day, since the bound is measured from the call and not from the session's start.
         c.start(kMaxSessionMinutes, S - 86400);
         c.extend(kInt64Max, S);
       },
       kMaxAhead,
       -1},
      {"an extension of an end that has passed",
       {},
       [](Core& c) {
         // This session ended at S - 6300. Extending from there would give kMaxAhead - 2700; the
         // expected end is the full kMaxAhead, so the extension counts from S and is then cut to
         // the bound.
         c.start(15, S - 7200);
         c.extend(kMaxSessionMinutes + 60, S);
       },
       kMaxAhead,
       -1},
      {"an extension within the bound",
       {},
       [](Core& c) {
         // 60 minutes plus the longest less 120 is the longest less 60, that is kMaxAhead - 3600
         // seconds: nothing is cut.
         c.start(60, S);
         c.extend(kMaxSessionMinutes - 120, S);
       },
       kMaxAhead - 3600,
       -1},
      {"an end ages away", {}, [](Core& c) { c.startUntil(S + 1e300, S); }, kMaxAhead, -1},
      {"an end at the bound", {}, [](Core& c) { c.startUntil(S + kMaxAhead, S); }, kMaxAhead, -1},
      {"toggle with a default of 45", [](FilePrefs& p) { p.setInteger("defaultMinutes", 45); },
       [](Core& c) { c.toggle(S); }, 2700, 45},
      {"toggle with the longest default",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kMaxSessionMinutes); },
       [](Core& c) { c.toggle(S); }, kMaxAhead, kMaxSessionMinutes},
      {"toggle with the largest integer as default",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kInt64Max); },
       [](Core& c) { c.toggle(S); }, std::nullopt, 0},
      {"toggle with 1e300 as default", [](FilePrefs& p) { p.setDouble("defaultMinutes", 1e300); },
       [](Core& c) { c.toggle(S); }, std::nullopt, 0},
      {"toggle with -60 as default", [](FilePrefs& p) { p.setInteger("defaultMinutes", -60); },
       [](Core& c) { c.toggle(S); }, std::nullopt, 0},
      {"launch with the largest integer as default",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kInt64Max); },
       [&](Core& c) { c.launch(mains, S); }, std::nullopt, 0},
      {"wake with -60 as default", [](FilePrefs& p) { p.setInteger("defaultMinutes", -60); },
       [&](Core& c) { c.didRuro(S, mains); }, std::nullopt, 0},
      {"wake with one minute more than the longest as default",
       [](FilePrefs& p) { p.setInteger("defaultMinutes", kMaxSessionMinutes + 1); },
       [&](Core& c) { c.didRuro(S, mains); }, std::nullopt, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AssertionDouble service;
    FilePrefs store = freshStore("core.bound" + std::to_string(n++));
    Core core(store, service);
    // Rows with {} hold an empty std::function, and calling one would throw.
    if (c.put) c.put(store);
    c.run(core);
    ASSERT_TRUE(core.session().has_value());
    EXPECT_EQ(core.session()->plan, c.plan);
    if (c.ahead) {
      ASSERT_TRUE(core.session()->end.has_value());
      EXPECT_EQ(*core.session()->end - S, *c.ahead);
      // Still running at the next check.
      EXPECT_FALSE(core.tick(S + 10, mains).has_value());
    } else {
      EXPECT_FALSE(core.session()->end.has_value());
    }
  }
}

}  // namespace
}  // namespace kr
