/*
 * Drives a Stats object with hand-picked instants and compares total time, session count and
 * longest session with expected figures. A table of cases replays calls through run() on a fresh
 * store and checks all three figures after each call. Two more tests look at storage: one reopens
 * the store to see that the figures survive, the other watches the file to see which calls write
 * it. Instants are offsets from a fixed S, so results don't depend on the clock. Order matters in
 * each sequence, because a tick is measured from the call before it.
 */
#include "engine/stats.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/test_store.h"

namespace kr {
namespace {

constexpr Instant S = 1'800'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

enum class Op { begin, started, tick, skip, pause, resume, finish };

// started() takes no time, so the instant of a started step only shows up in the trace message.
void run(Stats& stats, Op op, Instant t) {
  switch (op) {
    case Op::begin: stats.begin(t); break;
    case Op::started: stats.started(); break;
    case Op::tick: stats.tick(t); break;
    case Op::skip: stats.skip(t); break;
    case Op::pause: stats.pause(t); break;
    case Op::resume: stats.resume(t); break;
    case Op::finish: stats.finish(t); break;
  }
}

// One call and the three stored figures after it.
struct Step {
  Op op;
  // May be negative or smaller than in the row before, which is how a clock set back is played.
  double at;  // seconds after S
  double total;
  std::int64_t count;
  double longest;
};

struct Figures {
  double total = 0;
  std::int64_t count = 0;
  double longest = 0;
};

struct Case {
  // Becomes both the test's name suffix and part of the store's domain, so it must be unique and
  // use only letters, digits and underscores.
  const char* name;
  Figures stored;  // written before the statistics are made
  std::vector<Step> steps;
};

// Expected totals follow from the gaps between calls. In the first case the tick at 60 adds 60,
// the one at 121 is 61 seconds later and adds nothing, yet the tick at 131 adds 10: a dropped step
// still moves the reference point. The same holds after a step back, where -100 adds nothing and
// -90 adds 10. With two sessions of 75 and 40 seconds the total is 115 and the longest stays 75.
const Case kCases[] = {
    {"step_of_exactly_60_counts_61_does_not",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 60, 60, 1, 60},
      {Op::tick, 121, 60, 1, 60},
      {Op::tick, 131, 70, 1, 70}}},
    {"step_back_in_time_is_dropped",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 10, 10, 1, 10},
      {Op::tick, -100, 10, 1, 10},
      {Op::tick, -90, 20, 1, 20}}},
    {"pause_and_resume_leave_out_the_sleep",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 40, 40, 1, 40},
      {Op::pause, 45, 45, 1, 45},
      {Op::tick, 50, 45, 1, 45},
      {Op::skip, 55, 45, 1, 45},
      {Op::resume, 3645, 45, 1, 45},
      {Op::tick, 3655, 55, 1, 55}}},
    {"resume_without_pause_changes_nothing",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 10, 10, 1, 10},
      {Op::resume, 5000, 10, 1, 10},
      {Op::tick, 5010, 10, 1, 10}}},
    {"resume_without_session_changes_nothing",
     {},
     {{Op::resume, 0, 0, 0, 0},
      {Op::tick, 10, 0, 0, 0},
      {Op::begin, 20, 0, 1, 0},
      {Op::finish, 30, 10, 1, 10},
      {Op::resume, 40, 10, 1, 10},
      {Op::tick, 50, 10, 1, 10}}},
    {"resume_needs_a_started_session",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::pause, 10, 10, 1, 10},
      {Op::resume, 20, 10, 1, 10},
      {Op::tick, 30, 10, 1, 10}}},
    {"skip_drops_one_step",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 10, 10, 1, 10},
      {Op::skip, 20, 10, 1, 10},
      {Op::tick, 30, 20, 1, 20}}},
    {"finish_before_last_counts_nothing_and_ends",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 30, 30, 1, 30},
      {Op::finish, 20, 30, 1, 30},
      {Op::tick, 40, 30, 1, 30},
      {Op::resume, 50, 30, 1, 30},
      {Op::tick, 60, 30, 1, 30}}},
    {"longest_is_the_larger_session",
     {},
     {{Op::begin, 0, 0, 1, 0},
      {Op::started, 0, 0, 1, 0},
      {Op::tick, 60, 60, 1, 60},
      {Op::finish, 75, 75, 1, 75},
      {Op::begin, 100, 75, 2, 75},
      {Op::started, 100, 75, 2, 75},
      {Op::tick, 140, 115, 2, 75},
      {Op::finish, 140, 115, 2, 75}}},
    {"stored_figures_go_on",
     {1000, 4, 500},
     {{Op::begin, 0, 1000, 5, 500},
      {Op::started, 0, 1000, 5, 500},
      {Op::tick, 30, 1030, 5, 500},
      {Op::finish, 40, 1040, 5, 500}}},
    {"count_stops_at_the_largest_value",
     {0, kMax - 1, 0},
     {{Op::begin, 0, 0, kMax, 0}, {Op::finish, 10, 10, kMax, 10}, {Op::begin, 20, 10, kMax, 10}}},
};

class StatsCase : public testing::TestWithParam<Case> {};

TEST_P(StatsCase, FiguresAfterEachCall) {
  const Case& c = GetParam();
  FilePrefs store = test::openStore(std::string("stats.") + c.name);
  // Zero figures are not written, so those cases also cover a store in which the keys are absent.
  if (c.stored.total != 0) store.setDouble("statTotal", c.stored.total);
  if (c.stored.count != 0) store.setInteger("statCount", c.stored.count);
  if (c.stored.longest != 0) store.setDouble("statLongest", c.stored.longest);
  Stats stats(store);

  int row = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE(testing::Message() << "row " << ++row << " at +" << step.at);
    const Instant t = S + step.at;
    run(stats, step.op, t);
    EXPECT_NEAR(stats.total(), step.total, 1e-6);
    EXPECT_EQ(stats.count(), step.count);
    EXPECT_NEAR(stats.longest(), step.longest, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Stats, StatsCase, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The inner scope destroys the first Stats and its store, so the second pair can only get its
// figures from what was saved.
TEST(Stats, FreshStoreReadsZeroAndFiguresPersist) {
  {
    FilePrefs store = test::openStore("stats.persist");
    Stats stats(store);
    EXPECT_EQ(stats.total(), 0);
    EXPECT_EQ(stats.count(), 0);
    EXPECT_EQ(stats.longest(), 0);
    stats.begin(S);
    stats.started();
    // No tick comes before this, so finish alone must count the 12.5 seconds. That value is exact
    // in binary, which allows the comparison without a tolerance.
    stats.finish(S + 12.5);
  }
  FilePrefs reopened = test::openStore("stats.persist");
  const Stats stats(reopened);
  EXPECT_EQ(stats.total(), 12.5);
  EXPECT_EQ(stats.count(), 1);
  EXPECT_EQ(stats.longest(), 12.5);
}

// The file's identity: every atomic replacement makes a new file.
struct Version {
  ino_t ino = 0;
  // An inode number can be used again once the old file is gone, so the change time is compared as
  // well.
  std::int64_t ctimeNs = 0;
  bool operator==(const Version&) const = default;
};

Version versionOf(const std::filesystem::path& file) {
  struct stat st {};
  // A missing file gives the all-zero version, so its first creation also counts as a replacement.
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

TEST(Stats, ARunningSessionReachesTheDiskOnceAMinuteAndAtEverySleepAndEnd) {
  struct Row {
    Op op;
    double at;
    bool written;  // whether the file was replaced by this call
  };
  // Checks every 10 seconds, as the application makes them.
  std::vector<Row> rows{{Op::begin, 0, true}, {Op::started, 0, false}};
  // Writes are expected at 60, 120 and 180.
  for (int at = 10; at <= 180; at += 10) rows.push_back({Op::tick, double(at), at % 60 == 0});
  // The tick at 4010 writes because the last write was at 215, more than a minute earlier by the
  // clock, though only 10 seconds were counted since. The next one is due at 4070. The finish at
  // 5020 has no session left to end and must not touch the file.
  const Row rest[] = {
      {Op::tick, 190, false},  {Op::skip, 200, false},   {Op::tick, 210, false},
      {Op::pause, 215, true},  {Op::tick, 220, false},   {Op::resume, 4000, false},
      {Op::tick, 4010, true},  {Op::tick, 4060, false},  {Op::tick, 4070, true},
      {Op::tick, 4080, false}, {Op::tick, 4090, false},  {Op::finish, 4095, true},
      {Op::tick, 4200, false}, {Op::begin, 5000, true},  {Op::started, 5000, false},
      {Op::tick, 5010, false}, {Op::finish, 5015, true}, {Op::finish, 5020, false},
  };
  rows.insert(rows.end(), std::begin(rest), std::end(rest));

  FilePrefs store = test::openStore("stats.durable");
  Stats stats(store);
  Version version = versionOf(store.file());
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "at +" << row.at);
    const Instant t = S + row.at;
    run(stats, row.op, t);
    const Version now = versionOf(store.file());
    EXPECT_EQ(now != version, row.written);
    version = now;

    // This process sees every step at once; the disk, as another process
    // or the next run after a crash finds it, lags by less than a minute.
    const FilePrefs disk = test::openStore("stats.durable");
    const double onDisk = disk.doubleForKey("statTotal");
    // Strictly less: a step that brings the unsaved time up to saveEvery must itself have written.
    EXPECT_LT(stats.total() - onDisk, Stats::saveEvery);
    if (row.op == Op::pause || row.op == Op::finish || row.op == Op::begin) {
      EXPECT_EQ(onDisk, stats.total());
      EXPECT_EQ(disk.doubleForKey("statLongest"), stats.longest());
      EXPECT_EQ(disk.integerForKey("statCount"), stats.count());
    }
  }
  // The skipped step of 10 seconds and the time asleep are not counted.
  EXPECT_EQ(stats.total(), 205 + 95 + 15);
}

}  // namespace
}  // namespace kr
