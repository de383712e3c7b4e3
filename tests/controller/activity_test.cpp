// The network and processor sources, from tables of counter readings taken
// ten seconds apart.

#include "app/activity_meter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "services/activity_counters.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

// Seconds between two checks. With them kLimit is 102,400 bytes a second times 10, so 1,024,000
// bytes moved in one check are exactly the limit.
constexpr double kCheck = 10;
// 100 KiB/s over one check, and a little more.
constexpr std::uint64_t kLimit = 100 * 1024 * 10;

// What a check reports: "+" turned active, "-" ended, "." nothing.
std::string edge(std::optional<bool> e) { return !e ? "." : *e ? "+" : "-"; }

struct NetworkCase {
  const char* name;
  // Each check's interfaces, cumulative byte counts.
  std::vector<std::vector<InterfaceBytes>> readings;
  // One mark for each reading, so the position of a + or - tells which check reported it.
  std::string edges;
};

// Turns the bytes of each check into cumulative readings of one interface: {0, hi} becomes
// 5,000,000 and 6,024,001. The total starts well above zero, so a first reading mistaken for
// traffic would show as a burst.
std::vector<std::vector<InterfaceBytes>> steps(std::initializer_list<std::uint64_t> deltas) {
  std::vector<std::vector<InterfaceBytes>> out;
  std::uint64_t total = 5'000'000;
  for (const std::uint64_t d : deltas) {
    total += d;
    out.push_back({{"eth0", total}});
  }
  return out;
}

TEST(NetworkMeter, TwoChecksAboveToStartSixAtOrBelowToEnd) {
  // hi is 102,400.1 bytes a second, just above the limit; lo is the limit itself and counts as
  // below.
  const std::uint64_t hi = kLimit + 1, lo = kLimit;
  auto backwards = steps({0, hi, hi});
  backwards.push_back({{"eth0", 10}});  // made anew: counts from nothing
  // This reading and the next are above the limit once more. The meter turned active at the third
  // reading and has not ended since, so they give no second +.
  backwards.push_back({{"eth0", 10 + hi}});
  backwards.push_back({{"eth0", 10 + 2 * hi}});
  auto appears = steps({0, hi});
  // wlan0 brings 1 GB it counted before it was seen: no burst of ours.
  appears.push_back({{"eth0", appears.back()[0].bytes}, {"wlan0", 1'000'000'000}});
  // wlan0 is above the limit now, but nothing moved in the reading before, so the run is one long
  // and nothing turns active.
  appears.push_back({{"eth0", appears.back()[0].bytes}, {"wlan0", 1'000'000'000 + hi}});
  auto gone = steps({0, hi, hi});
  // wlan0 is in the first two readings and gone from the third. Through eth0 the third would be
  // the second check above the limit; the lost interface makes it a mere reading.
  gone.front().push_back({"wlan0", 7});
  gone[1].push_back({"wlan0", 7});
  const NetworkCase cases[] = {
      {"the first reading only reads", steps({hi}), "."},
      {"above once: nothing", steps({0, hi}), ".."},
      {"above twice: active", steps({0, hi, hi}), "..+"},
      {"at the limit is not above", steps({0, lo, lo, lo}), "...."},
      {"one check below breaks the run", steps({0, hi, lo, hi}), "...."},
      {"five below: still active", steps({0, hi, hi, lo, lo, lo, lo, lo}), "..+....."},
      {"six below: ended", steps({0, hi, hi, lo, lo, lo, lo, lo, lo}), "..+.....-"},
      {"above in between starts the count again",
       steps({0, hi, hi, 0, 0, 0, 0, 0, hi, 0, 0, 0, 0, 0, 0}), "..+...........-"},
      {"a counter going backwards only reads", backwards, "..+..."},
      {"an interface that appears counts from then", appears, "...."},
      {"an interface that goes only reads", gone, "..."},
      {"a reading that only reads breaks the run",
       [&] {
         auto r = steps({0, hi});
         r.push_back({{"eth0", 1}});
         r.push_back({{"eth0", 1 + hi}});
         r.push_back({{"eth0", 1 + 2 * hi}});
         return r;
       }(),
       "....+"},
  };
  for (const NetworkCase& c : cases) {
    // A fresh meter for each case, since a meter carries its last counters, its run and its state
    // from one reading to the next.
    NetworkMeter meter;
    std::string edges;
    double t = 1000;
    for (const auto& r : c.readings) edges += edge(meter.reading(r, t += kCheck, 100));
    EXPECT_EQ(edges, c.edges) << c.name;
  }
}

TEST(NetworkMeter, AWakeOnlyReadsAndTheRateIsPerSecond) {
  NetworkMeter meter;
  std::uint64_t bytes = 0;
  double t = 0;
  std::string edges;
  // Moves the counter and the clock together, so each call is one reading, taken the given seconds
  // after the last.
  const auto check = [&](std::uint64_t moved, double after) {
    bytes += moved;
    t += after;
    edges += edge(meter.reading({{"eth0", bytes}}, t, 100));
  };
  check(0, 10);
  check(kLimit + 1, 10);
  // A wake: ten minutes of counters, well above, in one reading are no rate.
  meter.restart();
  // 614,400,000 bytes in 600 s would be 1,024,000 bytes a second, ten times the limit. After the
  // restart they give only a new starting point, so the check that follows is the first above and
  // not the second.
  check(600 * 1024 * 1000, 600);
  check(kLimit + 1, 10);
  // Twice as long between checks halves the rate.
  check(2 * kLimit, 20);
  // The check before this was 2,048,000 bytes in 20 s, exactly the limit, and broke the run. This
  // one and the next are 102,400.1 bytes a second each, so the + falls on the seventh reading.
  check(2 * kLimit + 2, 20);
  check(2 * kLimit + 2, 20);
  EXPECT_EQ(edges, "......+");
}

TEST(ProcessorMeter, ShareOfTimeNotIdleWithTheSameRules) {
  struct Case {
    const char* name;
    std::vector<std::optional<ProcessorTime>> readings;
    std::string edges;
  };
  // Each step adds 1000 ticks, `busy` of them neither idle nor waiting.
  const auto steps = [](std::initializer_list<std::uint64_t> busy) {
    std::vector<std::optional<ProcessorTime>> out;
    // The counters start at 40% busy, so the meter has to judge the difference between two
    // readings and not the sums: a step of 600 is 60%, one of 500 exactly half.
    ProcessorTime t{50'000, 20'000};
    for (const std::uint64_t b : busy) {
      t.total += 1000;
      t.busy += b;
      out.push_back(t);
    }
    return out;
  };
  auto backwards = steps({0, 600, 600});
  backwards.push_back(ProcessorTime{1000, 900});
  backwards.push_back(ProcessorTime{2000, 1500});
  auto unreadable = steps({0, 600});
  unreadable.push_back(std::nullopt);
  // Counted from the reading before the gap this would be 1200 of 2000 ticks, 60% and above. It
  // only reads, so both steps after it are needed and the + comes at the sixth reading, not the
  // fifth.
  unreadable.push_back(ProcessorTime{unreadable[1]->total + 2000, unreadable[1]->busy + 1200});
  unreadable.push_back(ProcessorTime{unreadable[3]->total + 1000, unreadable[3]->busy + 600});
  unreadable.push_back(ProcessorTime{unreadable[4]->total + 1000, unreadable[4]->busy + 600});
  const Case cases[] = {
      {"above once", steps({0, 600}), ".."},
      {"above twice", steps({0, 600, 510}), "..+"},
      {"exactly half is not above", steps({0, 500, 500, 500}), "...."},
      {"five below", steps({0, 600, 600, 0, 0, 0, 0, 0}), "..+....."},
      {"six below", steps({0, 600, 600, 0, 0, 0, 0, 0, 0}), "..+.....-"},
      {"a counter going backwards", backwards, "..+.."},
      {"a file that cannot be read only reads and breaks the run", unreadable, ".....+"},
  };
  for (const Case& c : cases) {
    ProcessorMeter meter;
    std::string edges;
    for (const auto& r : c.readings) edges += edge(meter.reading(r, 50));
    EXPECT_EQ(edges, c.edges) << c.name;
  }
}

TEST(ActivityCounters, ReadTheKernelsTexts) {
  const char* netDev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 9999999    100    0    0    0     0          0         0  9999999     100    0 "
      "   0    0     0       0          0\n"
      "  eth0: 1000 10 0 0 0 0 0 0 234 5 0 0 0 0 0 0\n"
      "veth-a:18446744073709551615 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
      "  bad0: 12 x 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
      " short: 1 2 3\n";
  // Received bytes are the first column and sent bytes the ninth: 1000 + 234 = 1234. Loopback is
  // left out, as are a row with a field that is no number and a row with too few. A name may touch
  // its count, and the largest 64-bit count still parses.
  EXPECT_EQ(parseNetDev(netDev),
            (std::vector<InterfaceBytes>{{"eth0", 1234}, {"veth-a", 18446744073709551615ull}}));

  // The first eight fields sum to 621; without idle, 400, and iowait, 50, that leaves 171 busy.
  // The last two are guest times, which the kernel already counts in user and nice, so they stay
  // out.
  EXPECT_EQ(parseProcessorLine("cpu  100 20 30 400 50 6 7 8 90 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n"),
            (ProcessorTime{621, 171}));
  // The line of a single processor does not stand in for the total, and a total line with three
  // fields is refused.
  EXPECT_EQ(parseProcessorLine("cpu0 1 2 3 4 5 6 7 8\n"), std::nullopt);
  EXPECT_EQ(parseProcessorLine("cpu  1 2 3\n"), std::nullopt);
}

TEST(ActivityCounters, TheFileIsReadAnewThroughTheSameDescriptor) {
  const test::TempDir dir("activity");
  const std::filesystem::path file = dir.path() / "dev";
  { std::ofstream(file) << "  eth0: 1000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"; }
  NetworkActivity network(file);
  // The first check has nothing to compare with, so it can report no edge.
  EXPECT_EQ(network.check(10, 1), std::nullopt);
  // Rewritten in place, as the kernel's text changes under the descriptor.
  const auto rewrite = [&](std::uint64_t bytes) {
    // Opened for reading too, so the file is not cut to nothing first. The new count has five
    // digits against the old four, so the new line covers the whole of the old one.
    std::ofstream out(file, std::ios::in | std::ios::out);
    out << "  eth0: " << bytes << " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  };
  // 20 KiB in ten seconds are 2 KiB/s against a limit of 1. The next rewrite adds as much again,
  // and that second check above turns the source active.
  rewrite(1000 + 20 * 1024);
  EXPECT_EQ(network.check(20, 1), std::nullopt);
  rewrite(1000 + 40 * 1024);
  EXPECT_EQ(network.check(30, 1), std::optional<bool>(true));
  EXPECT_TRUE(network.active());
}

}  // namespace
}  // namespace kr
