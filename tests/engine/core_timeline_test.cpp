// The engine driven through timelines: each row is one call at an instant,
// followed by everything observable afterwards: the call's result, the session,
// the icon's face, what the assertion service holds, the statistics, how often
// the change callback ran and how many calls reached the service.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core.h"
#include "tests/engine/assertion_double.h"
#include "tests/engine/test_store.h"

namespace kr {
namespace {

// Zero point of the tables. Row instants and the expected starts and ends are offsets in seconds
// from it, so a start(15) in a row at 0 has its end written as 900.
constexpr Instant S = 1'800'000'000;
// Sixty times this does not fit the integer type, so a row with it fails if the engine turns
// minutes into seconds without care.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The expected end for this length is written with 60.0, so the product is formed in double and
// cannot overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The farthest ahead of now a session's end may lie.
constexpr double kAhead = 60.0 * static_cast<double>(kMaxSessionMinutes);

// ---- calls ----

enum class Op {
  // Starts a session, or gives a running one a new length: start(30) at 50 moves the end to 50 +
  // 1800 = 1850 while the start stays at 0.
  start,
  startUntil,
  extend,
  stop,
  // Stops a running session with the reason user, otherwise starts one with the default length.
  toggle,
  launch,
  // Hands over a battery reading only: its rows expect no change call and no call to the service.
  prime,
  tick,
  // Counts the time up to the sleep. After a check at 28860 a notice at 28865 adds 5 seconds, and
  // the sleep that follows adds none.
  willSleep,
  // May end a session whose time passed, and may start one when nothing ran yet or the last one
  // was stopped by hand.
  didRuro,
  setDisplay,
  setLimit,
  setStartOnRuro,
  setStartAtLaunch,
  // Applies to later starts alone: a session already running without an end keeps running without
  // one.
  setDefaultMinutes,
  // The keeper refuses before the service is asked, so these rows expect 0 calls; serviceRefuses
  // leaves the asking in place and its creates are counted.
  keeperRefuses,
  serviceRefuses,
  // Grants vanish without a release and the engine is not told, so it has to find out for itself.
  serviceForgets,
  storeCount,
  storeLimit,
};

// Shared by serviceRefuses and serviceForgets. `none` lifts earlier refusals and is meant for
// serviceRefuses alone.
enum class Refusal { none, system, display, all };

// One record serves every Op; perform reads only the fields that the Op needs. Rows use the small
// functions below, which fill in the right ones.
struct Call {
  Op op = Op::tick;
  // Only start may leave this empty, meaning a session without an end. For the other Ops that use
  // it perform takes the value without a test, so their functions have to set it.
  std::optional<std::int64_t> n;  // minutes, offset, limit, flag, count
  Power power;
  Reason reason = Reason::user;
  Refusal refusal = Refusal::none;
};

Call make(Op op, std::optional<std::int64_t> n = std::nullopt, Power power = {}) {
  Call call;
  call.op = op;
  call.n = n;
  call.power = power;
  return call;
}

const Power mains{false, 100};
// The first field says whether the machine runs on battery, the second is the charge in percent.
Power onBattery(std::int64_t percent) { return {true, percent}; }
// A low charge on mains does not count as a low battery: after mainsAt(5) the session runs on, and
// the next check with onBattery(5) ends it.
Power mainsAt(std::int64_t percent) { return {false, percent}; }

Call start(std::optional<std::int64_t> minutes = std::nullopt) { return make(Op::start, minutes); }
// The offset counts from S, not from the row's instant: startUntil(5000) in the row at 60 expects
// the end at 5000.
Call startUntil(std::int64_t offset) { return make(Op::startUntil, offset); }
// Minutes are added to the end, or to the call's instant when the end has already passed: a
// session that ended at 60 and is extended by 10 at 100 ends at 700. Without an end or without a
// session nothing changes.
Call extend(std::int64_t minutes) { return make(Op::extend, minutes); }
// The reason matters for the next wake: after a stop with battery or timeUp, didRuro starts
// nothing.
Call stop(Reason reason = Reason::user) {
  Call call = make(Op::stop);
  call.reason = reason;
  return call;
}
Call toggle() { return make(Op::toggle); }
Call launch(Power p) { return make(Op::launch, std::nullopt, p); }
Call prime(Power p) { return make(Op::prime, std::nullopt, p); }
Call tick(Power p = mains) { return make(Op::tick, std::nullopt, p); }
Call willSleep() { return make(Op::willSleep); }
Call didRuro(Power p = mains) { return make(Op::didRuro, std::nullopt, p); }
// The flag travels in `n` as 1 or 0, and perform turns it back by comparing with 0.
Call setDisplay(bool on) { return make(Op::setDisplay, on); }
Call setLimit(std::int64_t percent) { return make(Op::setLimit, percent); }
Call setStartOnRuro(bool on) { return make(Op::setStartOnRuro, on); }
Call setStartAtLaunch(bool on) { return make(Op::setStartAtLaunch, on); }
Call setDefaultMinutes(std::int64_t minutes) { return make(Op::setDefaultMinutes, minutes); }
Call keeperRefuses(bool on) { return make(Op::keeperRefuses, on); }
Call serviceRefuses(Refusal r) {
  Call call = make(Op::serviceRefuses);
  call.refusal = r;
  return call;
}
// The service restarted and forgot what it granted (of the given kinds).
Call serviceForgets(Refusal r) {
  // Meant for system, display or all; perform picks the dropped grants by type.
  Call call = make(Op::serviceForgets);
  call.refusal = r;
  return call;
}
Call storeCount(std::int64_t n) { return make(Op::storeCount, n); }
// Written to the store by another path than the engine's own setter.
Call storeLimit(std::int64_t n) { return make(Op::storeLimit, n); }

// ---- expectations ----

// What the call returned: tick/didRuro give a reason or nothing (`absent`),
// stop/launch a boolean, the rest nothing (`na`).
enum class Ret { na, absent, timeUp, battery, yes, no };

// The session that runs, with offsets from S, or no session and `lastEnd`.
struct State {
  // When false, only lastEnd is compared and the other fields are ignored.
  bool running = false;
  double start = 0;
  // Empty for a session without an end, and the engine's session must then have none either.
  std::optional<double> end;
  // The minutes asked for, uncut; -1 once extend or startUntil has set the end; 0 without an end.
  std::int64_t plan = 0;
  // Empty while a session runs, so each start has to clear the previous end. It is also empty when
  // idle as long as no session has ended.
  std::optional<Reason> lastEnd;
};
// The last field stays empty on purpose: the comparison runs for running sessions too.
State run(double startAt, double end, std::int64_t plan) { return {true, startAt, end, plan, {}}; }
State runOpen(double startAt) { return {true, startAt, std::nullopt, 0, {}}; }
State idle(std::optional<Reason> lastEnd = std::nullopt) { return {false, 0, {}, 0, lastEnd}; }

// The icon's look, with `failed` standing for look asleep while a session runs.
enum class Face { asleep, system, display, failed };
// The assertion types the service holds for the process.
enum class Held { none, sys, disp, both };

// Everything here is compared after every row, so a call that changes something it should leave
// alone fails in its own row.
struct Want {
  Ret ret;
  State state;
  Face face;
  Held held;
  // Seconds counted so far over all sessions. A step counts if it is short enough and the system
  // assertion was held: checks at 10, 20 and 60 give 60, the one at 28860 adds nothing. A
  // session's last step counts only up to its end.
  double total;
  // Sessions started, including a start that was refused. A new length for a running session adds
  // none, and the count stays at the largest integer instead of wrapping.
  std::int64_t count;
  // The longest single session, also while it runs. In the wake timeline 40 seconds and then 20
  // make a total of 60 but leave this at 40.
  double longest;
  // Display changes count even when idle, and so does a launch that starts nothing; the setters
  // for limit, default length and start options expect 0.
  int changes;  // calls of the change handler during the row
  // A refused create counts too: a start under Refusal::all makes 2. A stop after the service
  // forgot everything makes 0, as there is nothing left to release.
  int calls;    // creates and releases that reached the service during the row
};

struct Row {
  // May be negative or run backwards, as in the timeline that sets the clock back. Rows at the
  // same instant are performed in table order.
  double at;  // seconds after S
  Call call;
  Want want;
};

struct Timeline {
  // Becomes part of both the test's name and the store's domain, so it has to be unique, and
  // googletest allows only letters, digits and underscores.
  const char* name;
  // All rows work on one Core, so each starts from the state the row before left behind.
  std::vector<Row> rows;
};

using enum Ret;
using enum Face;
using enum Held;

// clang-format off
const Timeline kTimelines[] = {
  {"checks_count_the_steps_and_sleep_is_left_out", {
    //  at      call          ret     session          face     held  total count longest chg calls
    {0,     start(),     {na,   runOpen(0),     display, both, 0,  1, 0,  1, 2}},
    {10,    tick(),      {absent, runOpen(0),     display, both, 10, 1, 10, 0, 0}},
    {20,    tick(),      {absent, runOpen(0),     display, both, 20, 1, 20, 0, 0}},
    {60,    tick(),      {absent, runOpen(0),     display, both, 60, 1, 60, 0, 0}},
    {28860, tick(),      {absent, runOpen(0),     display, both, 60, 1, 60, 0, 0}},
    {28865, willSleep(), {na,   runOpen(0),     display, both, 65, 1, 65, 0, 0}},
    {32465, didRuro(),   {absent, runOpen(0),     display, both, 65, 1, 65, 0, 0}},
    {32475, tick(),      {absent, runOpen(0),     display, both, 75, 1, 75, 0, 0}},
    {32480, stop(),      {yes,    idle(Reason::user), asleep, none, 80, 1, 80, 1, 2}},
    {32490, stop(),      {no,     idle(Reason::user), asleep, none, 80, 1, 80, 0, 0}},
    {32500, willSleep(), {na,   idle(Reason::user), asleep, none, 80, 1, 80, 0, 0}},
    {32510, tick(),      {absent, idle(Reason::user), asleep, none, 80, 1, 80, 0, 0}},
  }},
  {"time_up_is_dated_at_the_end", {
    {0,   start(15), {na,   run(0, 900, 15),      display, both, 0,  1, 0,  1, 2}},
    {880, tick(),    {absent, run(0, 900, 15),      display, both, 0,  1, 0,  0, 0}},
    {905, tick(),    {timeUp, idle(Reason::timeUp), asleep,  none, 20, 1, 20, 1, 2}},
    {915, tick(),    {absent, idle(Reason::timeUp), asleep,  none, 20, 1, 20, 0, 0}},
    {975, didRuro(), {absent, idle(Reason::timeUp), asleep,  none, 20, 1, 20, 0, 0}},
  }},
  {"sleep_across_the_end_counts_only_before_the_sleep", {
    {0,    start(15),   {na,   run(0, 900, 15),      display, both, 0,  1, 0,  1, 2}},
    {30,   tick(),      {absent, run(0, 900, 15),      display, both, 30, 1, 30, 0, 0}},
    {40,   willSleep(), {na,   run(0, 900, 15),      display, both, 40, 1, 40, 0, 0}},
    {3600, didRuro(),   {timeUp, idle(Reason::timeUp), asleep,  none, 40, 1, 40, 1, 2}},
  }},
  {"wake_without_sleep_notice_drops_the_sleep", {
    {0,     start(15), {na,   run(0, 900, 15),      display, both, 0,  1, 0,  1, 2}},
    {860,   tick(),    {absent, run(0, 900, 15),      display, both, 0,  1, 0,  0, 0}},
    {880,   tick(),    {absent, run(0, 900, 15),      display, both, 20, 1, 20, 0, 0}},
    {7200,  didRuro(), {timeUp, idle(Reason::timeUp), asleep,  none, 40, 1, 40, 1, 2}},
    {7210,  start(),   {na,   runOpen(7210),        display, both, 40, 2, 40, 1, 2}},
    {7220,  tick(),    {absent, runOpen(7210),        display, both, 50, 2, 40, 0, 0}},
    {11000, didRuro(), {absent, runOpen(7210),        display, both, 50, 2, 40, 0, 0}},
    {11010, tick(),    {absent, runOpen(7210),        display, both, 60, 2, 40, 0, 0}},
  }},
  {"clock_set_back_drops_one_step", {
    {0,     start(), {na,   runOpen(0), display, both, 0,  1, 0,  1, 2}},
    {-3600, tick(),  {absent, runOpen(0), display, both, 0,  1, 0,  0, 0}},
    {-3590, tick(),  {absent, runOpen(0), display, both, 10, 1, 10, 0, 0}},
  }},
  {"battery_ends_the_session_when_it_turns_low", {
    {0,   prime(onBattery(50)), {na,    idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,   start(),            {na,    runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {0,   tick(onBattery(50)),  {absent,  runOpen(0),            display, both, 0,  1, 0,  0, 0}},
    {10,  tick(onBattery(10)),  {battery, idle(Reason::battery), asleep,  none, 10, 1, 10, 1, 2}},
    {600, didRuro(onBattery(9)),{absent,  idle(Reason::battery), asleep,  none, 10, 1, 10, 0, 0}},
    {620, start(),            {na,    runOpen(620),          display, both, 10, 2, 10, 1, 2}},
    {630, tick(onBattery(9)),   {absent,  runOpen(620),          display, both, 20, 2, 10, 0, 0}},
    {640, tick(onBattery(30)),  {absent,  runOpen(620),          display, both, 30, 2, 20, 0, 0}},
    {650, tick(onBattery(10)),  {battery, idle(Reason::battery), asleep,  none, 40, 2, 30, 1, 2}},
  }},
  {"start_by_hand_while_low_runs_on_and_limit_change_never_ends_it", {
    {0,  prime(onBattery(5)), {na,    idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,  toggle(),          {na,    runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {10, tick(onBattery(5)),  {absent,  runOpen(0),            display, both, 10, 1, 10, 0, 0}},
    {10, setLimit(30),      {na,    runOpen(0),            display, both, 10, 1, 10, 0, 0}},
    {20, tick(onBattery(5)),  {absent,  runOpen(0),            display, both, 20, 1, 20, 0, 0}},
    {30, stop(),            {yes,     idle(Reason::user),    asleep,  none, 30, 1, 30, 1, 2}},
    {40, start(),           {na,    runOpen(40),           display, both, 30, 2, 30, 1, 2}},
    {50, tick(mainsAt(5)),  {absent,  runOpen(40),           display, both, 40, 2, 30, 0, 0}},
    {60, tick(onBattery(5)),  {battery, idle(Reason::battery), asleep,  none, 50, 2, 30, 1, 2}},
  }},
  {"a_start_judges_the_battery_under_the_limit_in_force", {
    {0,  prime(onBattery(20)), {na,      idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,  storeLimit(30),       {na,      idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,  start(),              {na,      runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {10, tick(onBattery(20)),  {absent,  runOpen(0),            display, both, 10, 1, 10, 0, 0}},
    {20, tick(onBattery(50)),  {absent,  runOpen(0),            display, both, 20, 1, 20, 0, 0}},
    {30, tick(onBattery(25)),  {battery, idle(Reason::battery), asleep,  none, 30, 1, 30, 1, 2}},
  }},
  {"limit_0_switches_the_rule_off_and_switching_it_on_ends_nothing", {
    {0,  setLimit(0),          {na,      idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,  prime(onBattery(50)), {na,      idle(),                asleep,  none, 0,  0, 0,  0, 0}},
    {0,  start(),              {na,      runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {10, tick(onBattery(5)),   {absent,  runOpen(0),            display, both, 10, 1, 10, 0, 0}},
    {20, tick(onBattery(5)),   {absent,  runOpen(0),            display, both, 20, 1, 20, 0, 0}},
    {20, setLimit(10),         {na,      runOpen(0),            display, both, 20, 1, 20, 0, 0}},
    {30, tick(onBattery(5)),   {absent,  runOpen(0),            display, both, 30, 1, 30, 0, 0}},
    {40, tick(onBattery(50)),  {absent,  runOpen(0),            display, both, 40, 1, 40, 0, 0}},
    {50, tick(onBattery(5)),   {battery, idle(Reason::battery), asleep,  none, 50, 1, 50, 1, 2}},
  }},
  {"time_comes_before_the_battery", {
    {0,  start(1),          {na,   run(0, 60, 1),        display, both, 0,  1, 0,  1, 2}},
    {50, tick(onBattery(50)), {absent, run(0, 60, 1),        display, both, 50, 1, 50, 0, 0}},
    {60, tick(onBattery(5)),  {timeUp, idle(Reason::timeUp), asleep,  none, 60, 1, 60, 1, 2}},
    {70, toggle(),          {na,   runOpen(70),          display, both, 60, 2, 60, 1, 2}},
    {80, tick(onBattery(5)),  {absent, runOpen(70),          display, both, 70, 2, 60, 0, 0}},
  }},
  {"refused_by_keeper_counts_nothing_until_a_check_finds_it_held", {
    {0,  keeperRefuses(true),  {na,   idle(),             asleep,  none, 0,  0, 0,  0, 0}},
    {0,  start(),              {na,   runOpen(0),         failed,  none, 0,  1, 0,  1, 0}},
    {10, tick(),               {absent, runOpen(0),         failed,  none, 0,  1, 0,  1, 0}},
    {10, keeperRefuses(false), {na,   runOpen(0),         failed,  none, 0,  1, 0,  0, 0}},
    {20, tick(),               {absent, runOpen(0),         display, both, 0,  1, 0,  1, 2}},
    {30, tick(),               {absent, runOpen(0),         display, both, 10, 1, 10, 0, 0}},
    {30, stop(),               {yes,    idle(Reason::user), asleep,  none, 10, 1, 10, 1, 2}},
  }},
  {"refused_by_the_desktop_is_asked_again_at_each_check", {
    {0,  serviceRefuses(Refusal::all),  {na,   idle(),     asleep,  none, 0,  0, 0,  0, 0}},
    {0,  start(),                       {na,   runOpen(0), failed,  none, 0,  1, 0,  1, 2}},
    {10, tick(),                        {absent, runOpen(0), failed,  none, 0,  1, 0,  1, 2}},
    {10, serviceRefuses(Refusal::none), {na,   runOpen(0), failed,  none, 0,  1, 0,  0, 0}},
    {20, tick(),                        {absent, runOpen(0), display, both, 0,  1, 0,  1, 2}},
    {30, tick(),                        {absent, runOpen(0), display, both, 10, 1, 10, 0, 0}},
  }},
  {"system_refused_display_granted_is_failed", {
    {0,  serviceRefuses(Refusal::system), {na,   idle(),     asleep, none, 0, 0, 0, 0, 0}},
    {0,  start(),                         {na,   runOpen(0), failed, disp, 0, 1, 0, 1, 2}},
    {10, tick(),                          {absent, runOpen(0), failed, disp, 0, 1, 0, 1, 1}},
    {10, serviceRefuses(Refusal::none),   {na,   runOpen(0), failed, disp, 0, 1, 0, 0, 0}},
    {20, tick(),                          {absent, runOpen(0), display, both, 0, 1, 0, 1, 1}},
  }},
  {"display_refused_alone_counts_and_is_asked_again_only_by_apply", {
    {0,  serviceRefuses(Refusal::display), {na,   idle(),     asleep,  none, 0,  0, 0,  0, 0}},
    {0,  start(),                          {na,   runOpen(0), system,  sys,  0,  1, 0,  1, 2}},
    {10, tick(),                           {absent, runOpen(0), system,  sys,  10, 1, 10, 0, 0}},
    {10, setDisplay(true),                 {na,   runOpen(0), system,  sys,  10, 1, 10, 1, 1}},
    {10, serviceRefuses(Refusal::none),    {na,   runOpen(0), system,  sys,  10, 1, 10, 0, 0}},
    {10, setDisplay(true),                 {na,   runOpen(0), display, both, 10, 1, 10, 1, 1}},
  }},
  {"a_grant_the_service_forgot_is_asked_again_at_the_next_check", {
    {0,  start(),                        {na,     runOpen(0),         display, both, 0,  1, 0,  1, 2}},
    {10, tick(),                         {absent, runOpen(0),         display, both, 10, 1, 10, 0, 0}},
    {10, serviceForgets(Refusal::all),   {na,     runOpen(0),         failed,  none, 10, 1, 10, 0, 0}},
    {20, tick(),                         {absent, runOpen(0),         display, both, 10, 1, 10, 1, 2}},
    {30, tick(),                         {absent, runOpen(0),         display, both, 20, 1, 20, 0, 0}},
    {40, serviceForgets(Refusal::display), {na,   runOpen(0),         system,  sys,  20, 1, 20, 0, 0}},
    {50, tick(),                         {absent, runOpen(0),         display, both, 40, 1, 40, 1, 1}},
    {60, serviceForgets(Refusal::all),   {na,     runOpen(0),         failed,  none, 40, 1, 40, 0, 0}},
    {60, stop(),                         {yes,    idle(Reason::user), asleep,  none, 50, 1, 50, 1, 0}},
  }},
  {"wake_starts_after_a_stop_by_hand_only", {
    {0,   start(),                  {na,   runOpen(0),         display, both, 0,  1, 0,  1, 2}},
    {0,   stop(),                   {yes,    idle(Reason::user), asleep,  none, 0,  1, 0,  1, 2}},
    {60,  didRuro(),                {absent, runOpen(60),        display, both, 0,  2, 0,  1, 2}},
    {60,  setDefaultMinutes(60),    {na,   runOpen(60),        display, both, 0,  2, 0,  0, 0}},
    {70,  stop(),                   {yes,    idle(Reason::user), asleep,  none, 10, 2, 10, 1, 2}},
    {80,  didRuro(),                {absent, run(80, 3680, 60),  display, both, 10, 3, 10, 1, 2}},
    {90,  stop(),                   {yes,    idle(Reason::user), asleep,  none, 20, 3, 10, 1, 2}},
    {100, didRuro(onBattery(5)),      {absent, idle(Reason::user), asleep,  none, 20, 3, 10, 0, 0}},
    {110, setStartOnRuro(false),    {na,   idle(Reason::user), asleep,  none, 20, 3, 10, 0, 0}},
    {120, didRuro(),                {absent, idle(Reason::user), asleep,  none, 20, 3, 10, 0, 0}},
  }},
  {"wake_starts_when_nothing_ran_yet", {
    {0,  willSleep(), {na,   idle(),     asleep,  none, 0, 0, 0, 0, 0}},
    {10, didRuro(),   {absent, runOpen(10), display, both, 0, 1, 0, 1, 2}},
  }},
  {"wake_starts_nothing_after_an_end_of_another_kind", {
    {0,  start(),                {na,   runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {10, stop(Reason::battery),  {yes,    idle(Reason::battery), asleep,  none, 10, 1, 10, 1, 2}},
    {20, didRuro(),              {absent, idle(Reason::battery), asleep,  none, 10, 1, 10, 0, 0}},
    {30, start(),                {na,   runOpen(30),           display, both, 10, 2, 10, 1, 2}},
    {40, stop(Reason::timeUp),   {yes,    idle(Reason::timeUp),  asleep,  none, 20, 2, 10, 1, 2}},
    {50, didRuro(),              {absent, idle(Reason::timeUp),  asleep,  none, 20, 2, 10, 0, 0}},
  }},
  {"launch_is_held_back_by_a_low_battery_alone", {
    {0, launch(onBattery(5)),  {no,  idle(),             asleep,  none, 0, 0, 0, 1, 0}},
    {0, launch(onBattery(80)), {yes, runOpen(0),         display, both, 0, 1, 0, 1, 2}},
    {0, stop(),              {yes, idle(Reason::user), asleep,  none, 0, 1, 0, 1, 2}},
    {0, setDefaultMinutes(30), {na, idle(Reason::user), asleep, none, 0, 1, 0, 0, 0}},
    {0, launch(mains),       {yes, run(0, 1800, 30),   display, both, 0, 2, 0, 1, 2}},
  }},
  {"launch_judges_the_battery_for_the_checks", {
    {0,  launch(onBattery(5)), {no,      idle(),                asleep,  none, 0,  0, 0,  1, 0}},
    {0,  start(),            {na,    runOpen(0),            display, both, 0,  1, 0,  1, 2}},
    {10, tick(onBattery(5)),   {absent,  runOpen(0),            display, both, 10, 1, 10, 0, 0}},
    {20, stop(),             {yes,     idle(Reason::user),    asleep,  none, 20, 1, 20, 1, 2}},
    {20, launch(onBattery(50)),{yes,     runOpen(20),           display, both, 20, 2, 20, 1, 2}},
    {30, tick(onBattery(10)),  {battery, idle(Reason::battery), asleep,  none, 30, 2, 20, 1, 2}},
  }},
  {"launch_with_start_at_launch_off_never_starts", {
    {0, setStartAtLaunch(false), {na, idle(), asleep, none, 0, 0, 0, 0, 0}},
    {0, launch(mains),           {no,   idle(), asleep, none, 0, 0, 0, 1, 0}},
  }},
  {"toggle_uses_the_default_length", {
    {0,  setDefaultMinutes(60), {na, idle(),             asleep,  none, 0,  0, 0,  0, 0}},
    {0,  toggle(),              {na, run(0, 3600, 60),   display, both, 0,  1, 0,  1, 2}},
    {10, toggle(),              {na, idle(Reason::user), asleep,  none, 10, 1, 10, 1, 2}},
    {20, setDefaultMinutes(0),  {na, idle(Reason::user), asleep,  none, 10, 1, 10, 0, 0}},
    {20, toggle(),              {na, runOpen(20),        display, both, 10, 2, 10, 1, 2}},
    {20, toggle(),              {na, idle(Reason::user), asleep,  none, 10, 2, 10, 1, 2}},
  }},
  {"new_length_keeps_the_session_and_extend_moves_the_end", {
    {0,  start(15),        {na, run(0, 900, 15),    display, both, 0,  1, 0,  1, 2}},
    {50, start(30),        {na, run(0, 1850, 30),   display, both, 50, 1, 50, 1, 0}},
    {50, extend(15),       {na, run(0, 2750, -1),   display, both, 50, 1, 50, 1, 0}},
    {60, startUntil(5000), {na, run(0, 5000, -1),   display, both, 60, 1, 60, 1, 0}},
    {70, start(),          {na, runOpen(0),         display, both, 70, 1, 70, 1, 0}},
    {70, extend(15),       {na, runOpen(0),         display, both, 70, 1, 70, 0, 0}},
    {80, stop(),           {yes,  idle(Reason::user), asleep,  none, 80, 1, 80, 1, 2}},
    {90, extend(15),       {na, idle(Reason::user), asleep,  none, 80, 1, 80, 0, 0}},
  }},
  {"end_passed_unnoticed_is_extended_from_now", {
    {0,   start(1),   {na,   run(0, 60, 1),        display, both, 0,  1, 0,  1, 2}},
    {100, extend(10), {na,   run(0, 700, -1),      display, both, 0,  1, 0,  1, 0}},
    {110, tick(),     {absent, run(0, 700, -1),      display, both, 0,  1, 0,  0, 0}},
    {120, tick(),     {absent, run(0, 700, -1),      display, both, 10, 1, 10, 0, 0}},
    {705, tick(),     {timeUp, idle(Reason::timeUp), asleep,  none, 10, 1, 10, 1, 2}},
  }},
  {"display_setting_while_running_and_idle", {
    {0,  setDisplay(false), {na,   idle(),             asleep,  none, 0,  0, 0,  1, 0}},
    {0,  setDisplay(true),  {na,   idle(),             asleep,  none, 0,  0, 0,  1, 0}},
    {0,  start(),           {na,   runOpen(0),         display, both, 0,  1, 0,  1, 2}},
    {10, setDisplay(false), {na,   runOpen(0),         system,  sys,  0,  1, 0,  1, 1}},
    {20, tick(),            {absent, runOpen(0),         system,  sys,  20, 1, 20, 0, 0}},
    {20, setDisplay(true),  {na,   runOpen(0),         display, both, 20, 1, 20, 1, 1}},
    {30, stop(),            {yes,    idle(Reason::user), asleep,  none, 30, 1, 30, 1, 2}},
    {30, setDisplay(false), {na,   idle(Reason::user), asleep,  none, 30, 1, 30, 1, 0}},
    {40, start(),           {na,   runOpen(40),        system,  sys,  30, 2, 30, 1, 1}},
  }},
  // No end lies more than kMaxSessionMinutes ahead of the call; a default
  // length no session can have reads as without end.
  {"extreme_lengths_and_counts_stay_defined", {
    {0,  storeCount(kMax),          {na,   idle(),                          asleep,  none, 0,  kMax, 0,  0, 0}},
    {0,  start(kMax),               {na,   run(0, kAhead, kMax),            display, both, 0,  kMax, 0,  1, 2}},
    {10, tick(),                    {absent, run(0, kAhead, kMax),            display, both, 10, kMax, 10, 0, 0}},
    {10, extend(kMax),              {na,   run(0, 10 + kAhead, -1),         display, both, 10, kMax, 10, 1, 0}},
    {20, start(kMin),               {na,   run(0, 20 + 60.0 * kMin, kMin),      display, both, 20, kMax, 20, 1, 0}},
    {30, tick(),                    {timeUp, idle(Reason::timeUp),            asleep,  none, 20, kMax, 20, 1, 2}},
    {30, setLimit(kMax),            {na,   idle(Reason::timeUp),            asleep,  none, 20, kMax, 20, 0, 0}},
    {40, setDefaultMinutes(kMin),   {na,   idle(Reason::timeUp),            asleep,  none, 20, kMax, 20, 0, 0}},
    {40, toggle(),                  {na,   runOpen(40),                     display, both, 20, kMax, 20, 1, 2}},
    {50, tick(onBattery(kMin)),       {battery, idle(Reason::battery),          asleep,  none, 30, kMax, 20, 1, 2}},
  }},
};
// clang-format on

class TimelineTest : public testing::TestWithParam<Timeline> {};

// The list has to be in sorted order, since the test sorts what the service holds before
// comparing; for `both` that means display before system.
std::vector<std::string> heldTypes(Held held) {
  switch (held) {
    case Held::none: return {};
    case Held::sys: return {std::string(kSystemAssertion)};
    case Held::disp: return {std::string(kDisplayAssertion)};
    case Held::both: return {std::string(kDisplayAssertion), std::string(kSystemAssertion)};
  }
  // No enumerator gets here; it gives the function a value on every path.
  return {};
}

// Carries out one row and translates the answer into Ret. Most Ops call the Core; the last ones
// change the keeper, the double or the store behind the engine's back, which lets a row set up a
// fault between two checks.
Ret perform(Core& core, test::AssertionDouble& service, Prefs& store, const Call& call, Instant t) {
  // A reason other than timeUp or battery becomes na. No tick or didRuro row expects na, so such
  // an answer fails the row.
  const auto reason = [](std::optional<Reason> r) {
    if (!r) return Ret::absent;
    return *r == Reason::timeUp ? Ret::timeUp : *r == Reason::battery ? Ret::battery : Ret::na;
  };
  const auto flag = [](bool b) { return b ? Ret::yes : Ret::no; };
  switch (call.op) {
    case Op::start: core.start(call.n, t); break;
    // The target is an offset from S while t is the moment of the call; the engine needs both to
    // bound the end.
    case Op::startUntil: core.startUntil(S + static_cast<double>(*call.n), t); break;
    case Op::extend: core.extend(*call.n, t); break;
    // True only if a session was running: the second stop in a row expects `no` and no change
    // call.
    case Op::stop: return flag(core.stop(t, call.reason));
    case Op::toggle: core.toggle(t); break;
    // True if a session was started. Low battery or start at launch switched off gives false.
    case Op::launch: return flag(core.launch(call.power, t));
    // The reading is what the next check compares with. After prime at 50 a check at 10 turns low
    // and ends the session; after prime at 5 a session started by hand runs on at 5, until the
    // charge has recovered and falls again.
    case Op::prime: core.prime(call.power); break;
    case Op::tick: return reason(core.tick(t, call.power));
    case Op::willSleep: core.willSleep(t); break;
    case Op::didRuro: return reason(core.didRuro(t, call.power));
    case Op::setDisplay: core.setDisplay(*call.n != 0); break;
    // A new limit ends nothing by itself: with the charge at 5 from the start, raising the limit
    // to 30 leaves the session running at the next check.
    case Op::setLimit: core.setBatteryLimit(*call.n); break;
    case Op::setStartOnRuro: core.setStartOnRuro(*call.n != 0); break;
    case Op::setStartAtLaunch: core.setStartAtLaunch(*call.n != 0); break;
    case Op::setDefaultMinutes: core.setDefaultMinutes(*call.n); break;
    case Op::keeperRefuses: core.keeper().refuse = *call.n != 0; break;
    case Op::serviceRefuses:
      // Each call replaces the earlier refusal completely: the flag is set anew and the set is
      // emptied before one type is put in. Refusal::none therefore ends up granting everything.
      service.refuseAll = call.refusal == Refusal::all;
      service.refusedTypes.clear();
      if (call.refusal == Refusal::system)
        service.refusedTypes.insert(std::string(kSystemAssertion));
      if (call.refusal == Refusal::display)
        service.refusedTypes.insert(std::string(kDisplayAssertion));
      break;
    case Op::serviceForgets:
      // The grants are erased directly, not through release, so neither the release counter nor
      // the row's call count moves.
      std::erase_if(service.held, [&call](const test::AssertionDouble::Held& h) {
        // For system the second comparison is true for system assertions only. For display its
        // left side is false, so it matches whatever is not a system assertion.
        return call.refusal == Refusal::all ||
               (call.refusal == Refusal::system) == (h.type == kSystemAssertion);
      });
      break;
    // Written past the engine, so the count expected in the same row shows that the statistics are
    // read from the store.
    case Op::storeCount: store.setInteger("statCount", *call.n); break;
    // With the charge at 20 and the limit stored as 30, a start already counts as low, so the
    // check at 20 ends nothing. After a check at 50 the charge of 25 is a fresh fall below 30 and
    // ends the session.
    case Op::storeLimit: store.setInteger("batteryLimit", *call.n); break;
  }
  // Reached by the calls that give no answer.
  return Ret::na;
}

TEST_P(TimelineTest, StateAfterEachRow) {
  const Timeline& timeline = GetParam();
  test::AssertionDouble service;
  // A domain for each timeline keeps statistics and settings of one from showing up in another.
  FilePrefs store = test::openStore(std::string("timeline.") + timeline.name);
  // Declared before the Core, like the service and the store, so that all three outlive it.
  int changes = 0;
  Core core(store, service, [&changes] { ++changes; });

  int index = 0;
  for (const Row& row : timeline.rows) {
    // Rows are numbered from 1 in a failure message, which together with the offset finds the line
    // in the table.
    SCOPED_TRACE(testing::Message() << "row " << ++index << " at +" << row.at);
    const Want& want = row.want;
    changes = 0;
    // The double counts over the whole timeline, so the row's share is the difference to this
    // value.
    const int callsBefore = service.platformCalls();

    // Has to run before the checks below, which read the state it leaves.
    EXPECT_EQ(perform(core, service, store, row.call, S + row.at), want.ret);

    if (want.state.running) {
      // Stops the test here on a failure, because the lines after it look inside the optional.
      ASSERT_TRUE(core.session().has_value());
      const Session& session = *core.session();
      EXPECT_EQ(session.start, S + want.state.start);
      ASSERT_EQ(session.end.has_value(), want.state.end.has_value());
      if (want.state.end) {
        // Allows a few units of rounding: with kMin as length the end is about -5.5e20, where
        // neighbouring doubles lie 65536 apart, so the order of the additions can show.
        EXPECT_DOUBLE_EQ(*session.end, S + *want.state.end);
      }
      EXPECT_EQ(session.plan, want.state.plan);
      EXPECT_TRUE(core.awake());
    } else {
      EXPECT_FALSE(core.session().has_value());
      EXPECT_FALSE(core.awake());
    }
    EXPECT_EQ(core.lastEnd(), want.state.lastEnd);

    // A refused session has the same look as no session at all; failed() below tells the two
    // apart.
    const Look look = want.face == Face::display  ? Look::display
                      : want.face == Face::system ? Look::system
                                                  : Look::asleep;
    EXPECT_EQ(core.look(), look);
    // Asked at the row's own instant. The double always answers here, so a refusal has to show at
    // once.
    EXPECT_EQ(core.failed(S + row.at), want.face == Face::failed);

    // The service lists its grants in the order they were made, which depends on what was asked
    // again, so they are sorted first.
    auto held = service.mine();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, heldTypes(want.held));
    // The keeper has to agree with the service even in the row where the service forgets a grant,
    // before any check has run; a keeper that only remembers its own requests fails there.
    EXPECT_EQ(core.keeper().system(), want.held == Held::sys || want.held == Held::both);
    EXPECT_EQ(core.keeper().display(), want.held == Held::disp || want.held == Held::both);

    // Compared with a tolerance, as the total is a sum of differences between instants.
    EXPECT_NEAR(core.stats().total(), want.total, 1e-6);
    EXPECT_EQ(core.stats().count(), want.count);
    EXPECT_NEAR(core.stats().longest(), want.longest, 1e-6);
    EXPECT_EQ(changes, want.changes);
    EXPECT_EQ(service.platformCalls() - callsBefore, want.calls);
    // Both counters run over the whole timeline: once an assertion is created twice or released
    // without being held, that row and all later ones fail, so the first failing row is the one to
    // look at.
    EXPECT_EQ(service.duplicates, 0);
    EXPECT_EQ(service.strayReleases, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Core, TimelineTest, testing::ValuesIn(kTimelines),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kr
