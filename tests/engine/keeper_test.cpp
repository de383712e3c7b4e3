/*
 * Runs a Keeper against AssertionDouble and compares two accounts: what the keeper says it holds,
 * and the creations, releases and held entries the double has recorded. A table covers single
 * requests, with a new keeper and double per row so that no row inherits state. The later tests
 * send several requests through the same keeper, because call order and retries after a refusal
 * show only across calls.
 */
#include "services/keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/assertion_double.h"

namespace kr {
namespace {

using test::AssertionDouble;
using Types = std::vector<std::string>;

const std::string kSystem(kSystemAssertion);
const std::string kDisplay(kDisplayAssertion);

// One assertion kind taken from one state by one request.
struct Transition {
  const char* what;
  bool heldBefore;
  bool refuse;          // the keeper's own switch
  bool serviceRefuses;  // the desktop says no
  bool request;
  bool heldAfter;
  // Counts requests sent to the service, granted or not: the row where the service refuses expects
  // 1 here with `heldAfter` false, while the keeper's own refusal expects 0.
  int creates;
  int releases;
};

// Refusal matters only when something would have to be created: a held assertion survives a
// repeated request while refusing, and its release still goes through.
const Transition kTransitions[] = {
    {"off, asked while refusing", false, true, false, true, false, 0, 0},
    {"off, asked, service refuses", false, false, true, true, false, 1, 0},
    {"off, asked, granted", false, false, false, true, true, 1, 0},
    {"off, not asked", false, false, false, false, false, 0, 0},
    {"held, asked again", true, false, false, true, true, 0, 0},
    {"held, asked again while refusing", true, true, true, true, true, 0, 0},
    {"held, released", true, false, false, false, false, 0, 1},
    {"held, released while refusing", true, true, true, false, false, 0, 1},
};

enum class Kind { system, display };

void request(Keeper& keeper, Kind kind, bool on) {
  // The other kind is passed as false, so a row has one type in play and `mine()` can be compared
  // with a list of at most one entry.
  keeper.set(kind == Kind::system && on, kind == Kind::display && on);
}

bool holds(const Keeper& keeper, Kind kind) {
  return kind == Kind::system ? keeper.system() : keeper.display();
}

TEST(Keeper, EachKindFollowsItsStateTable) {
  for (const Kind kind : {Kind::system, Kind::display}) {
    const std::string& type = kind == Kind::system ? kSystem : kDisplay;
    for (const auto& row : kTransitions) {
      SCOPED_TRACE(type + ": " + row.what);
      AssertionDouble service;
      Keeper keeper("KavunaRuro", service);
      // The held state is set up before either refusal is switched on, or the rows that start held
      // while refusing could not reach it.
      if (row.heldBefore) request(keeper, kind, true);
      const auto before = service.held;
      const int creates = service.creates;
      const int releases = service.releases;

      keeper.refuse = row.refuse;
      if (row.serviceRefuses) service.refuseAll = true;
      request(keeper, kind, row.request);

      EXPECT_EQ(holds(keeper, kind), row.heldAfter);
      EXPECT_EQ(service.creates - creates, row.creates);
      EXPECT_EQ(service.releases - releases, row.releases);
      EXPECT_EQ(service.mine(), row.heldAfter ? Types{type} : Types{});
      // An equal id shows that the same assertion was kept, not released and made again. The size
      // is asserted first because the next line indexes element 0.
      if (row.heldBefore && row.heldAfter) {
        ASSERT_EQ(service.held.size(), 1u);
        EXPECT_EQ(service.held[0].id, before[0].id);
      }
      EXPECT_EQ(service.duplicates, 0);
      EXPECT_EQ(service.strayReleases, 0);
    }
  }
}

TEST(Keeper, StartsWithNothingAndAsksSystemFirstUnderItsName) {
  AssertionDouble service;
  Keeper keeper("KavunaRuro selftest 2", service);
  EXPECT_FALSE(keeper.system());
  EXPECT_FALSE(keeper.display());
  EXPECT_EQ(service.platformCalls(), 0);

  keeper.set(true, true);
  keeper.set(true, true);
  EXPECT_EQ(service.calls, (Types{"create " + kSystem, "create " + kDisplay}));
  for (const auto& held : service.held) EXPECT_EQ(held.name, "KavunaRuro selftest 2");

  keeper.set(false, false);
  EXPECT_EQ(service.calls, (Types{"create " + kSystem, "create " + kDisplay, "release " + kSystem,
                                  "release " + kDisplay}));
  EXPECT_TRUE(service.held.empty());
  EXPECT_EQ(service.strayReleases, 0);
}

TEST(Keeper, DisplayWithoutSystemIsAllowed) {
  AssertionDouble service;
  Keeper keeper("KavunaRuro", service);
  keeper.set(false, true);
  EXPECT_FALSE(keeper.system());
  EXPECT_TRUE(keeper.display());
  EXPECT_EQ(service.mine(), Types{kDisplay});
}

TEST(Keeper, RefusedCreationIsAskedAgainUntilGranted) {
  AssertionDouble service;
  service.refusedTypes.insert(kSystem);
  Keeper keeper("KavunaRuro", service);

  keeper.set(true, true);
  keeper.set(true, true);
  EXPECT_FALSE(keeper.system());
  EXPECT_TRUE(keeper.display());
  EXPECT_EQ(service.creates, 3);  // system twice, display once

  service.refusedTypes.clear();
  keeper.set(true, true);
  EXPECT_TRUE(keeper.system());
  EXPECT_EQ(service.creates, 4);
  // Display stands first because it was granted on the first request, system only on the third.
  EXPECT_EQ(service.mine(), (Types{kDisplay, kSystem}));
  EXPECT_EQ(service.duplicates, 0);
}

TEST(Keeper, MineReportsWhatTheServiceConfirms) {
  AssertionDouble service;
  Keeper first("KavunaRuro", service);
  Keeper second("KavunaRuro selftest", service);
  EXPECT_TRUE(first.mine().empty());

  first.set(true, false);
  second.set(true, true);
  // The whole process is reported, not one keeper, and duplicates stay.
  const Types all{kSystem, kSystem, kDisplay};
  EXPECT_EQ(first.mine(), all);
  EXPECT_EQ(Keeper::mine(service), all);

  // Neither keeper is told, so an empty answer shows that `mine()` asks the service and not the
  // keeper's own record.
  service.held.clear();  // the service lost them (say it restarted)
  EXPECT_TRUE(first.mine().empty());
}

}  // namespace
}  // namespace kr
