/*
 * Drives engine cores through scripted sessions and checks what they report. Instants and power
 * readings are passed in as arguments, so hours go by without waiting. Each step builds on the
 * state left by the ones before it, so the order within a function matters. engineAAgainChecks()
 * also needs the core that engineAChecks() has used, because its expected count includes those
 * earlier sessions.
 */
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "selftest/details.h"
#include "selftest/groups.h"
#include "selftest/selftest.h"
#include "services/assertion_kind.h"

namespace kr::SelfTest {

namespace {

bool holds(const std::vector<std::string>& held, AssertionKind kind) {
  return std::find(held.begin(), held.end(), typeName(kind)) != held.end();
}

// The hundredth of a second absorbs rounding in summed durations; NaN compares false and so fails.
bool near(double value, double target) { return std::abs(value - target) <= 0.01; }

std::string reasonText(const std::optional<Reason>& reason) {
  return reason ? std::string(name(*reason)) : std::string("なし");
}

}  // namespace

void engineAChecks(std::ostream& out, Core& a) {
  // Defaults, assertions and looks.
  check(out, "既定：画面も・起動時に開始・復帰時に開始・電池10%・ショートカット・無期限",
        a.display() && a.startAtLaunch() && a.startOnRuro() && a.batteryLimit() == 10 &&
            a.hotkey() && a.defaultMinutes() == 0);
  auto held = a.keeper().mine();
  check(out, "最初は眠れる", a.look() == Look::asleep && held.empty(), types(held));

  a.start(std::nullopt, T0);
  held = a.keeper().mine();
  check(out, "開始で本体と画面の宣言が出る",
        holds(held, AssertionKind::system) && holds(held, AssertionKind::display), types(held));
  check(out, "アイコンは「画面も」", a.look() == Look::display && !a.failed(T0));

  a.setDisplay(false);
  held = a.keeper().mine();
  check(out, "画面を外すと画面の宣言だけ消える",
        holds(held, AssertionKind::system) && !holds(held, AssertionKind::display), types(held));
  check(out, "アイコンは「起きている」", a.look() == Look::system);

  // Counting time, sleep and wake, changing the length; always on mains.
  a.setDisplay(true);
  const Power power = mains(100);
  Instant c = T0;
  // Six ticks 10 s apart make the 60 s expected below.
  for (int i = 0; i < 6; ++i) {
    c += 10;
    a.tick(c, power);
  }
  check(out, "見回りの間を足す", near(a.stats().total(), 60), seconds(a.stats().total()));

  c += 28'800;  // eight hours without a check
  // The session must survive the gap while the total stays at 60.
  const auto afterGap = a.tick(c, power);
  check(out, "無期限は見回りで止まらない", !afterGap && a.awake());
  check(out, "8時間空いた分は数えない", near(a.stats().total(), 60), seconds(a.stats().total()));

  // 5 s up to willSleep() and 10 s from didRuro() to the tick raise 60 to 75; the 3595 s between
  // them must not count.
  a.willSleep(c + 5);
  a.didRuro(c + 3600, power);
  a.tick(c + 3610, power);
  check(out, "眠る前と復帰後だけ数える", near(a.stats().total(), 75), seconds(a.stats().total()));

  // c was not advanced by the sleep steps, so this instant lies 3610 s before the last tick.
  a.start(30, c);
  check(out, "動いている間に時間を変えても回数は増えない", a.stats().count() == 1,
        std::to_string(a.stats().count()));
  check(out, "選んだ長さにチェック", a.session() && a.session()->plan == 30);

  // 30 minutes from c are 1800 s and 15 more are 900 s, hence the end at c + 2700.
  a.extend(15, c);
  check(out, "15分延長", a.session() && a.session()->end == c + 2700);

  // Read ahead of the tick, so the jump of 2680 s is covered too. The bound of 30 leaves room for
  // the last 20 s before the end at c + 2700, but not for the time after it.
  double before = a.stats().total();
  a.tick(c + 2680, power);
  const auto woke = a.didRuro(c + 10'800, power);
  check(out, "眠っている間の時間切れは、復帰で止まったまま", woke == Reason::timeUp && !a.awake(),
        reasonText(woke));
  check(out, "期限を過ぎた分は数えない", a.stats().total() - before < 30,
        seconds(a.stats().total() - before));
  held = a.keeper().mine();
  check(out, "止めたら宣言が全部消える", held.empty(), types(held));
  check(out, "最長は眠っていた時間を含まない", a.stats().longest() < 3600,
        wholeSeconds(a.stats().longest()));

  a.start(std::nullopt, c);
  a.stop(c);
  // A stop by hand must not keep didRuro() from starting a session, whereas the battery stop
  // further down must.
  a.didRuro(c + 60, power);
  check(out, "手で止めた後は、復帰で始まる", a.awake());
  a.stop(c + 60);

  // The battery.
  a.prime(battery(50));
  a.start(std::nullopt, T2);
  const auto onHalf = a.tick(T2, battery(50));
  check(out, "電池が十分なら続く", !onHalf && a.awake());
  // The limit is still the default 10, so a reading equal to it must already stop the session.
  const auto onTen = a.tick(T2 + 10, battery(10));
  check(out, "10%になったら止まる", onTen == Reason::battery && !a.awake());
  a.didRuro(T2 + 600, battery(9));
  check(out, "電池で止まった後は、復帰で始め直さない", !a.awake());
  // Started by hand at a charge already under the limit, the session must outlast the next tick.
  a.start(std::nullopt, T2 + 620);
  const auto onNine = a.tick(T2 + 630, battery(9));
  check(out, "低いまま手で始めたら続く", !onNine && a.awake());
  a.stop(T2 + 640);
}

void engineBChecks(std::ostream& out, Core& b) {
  const bool lowLaunch = b.launch(battery(5), T2);
  check(out, "起動時に電池が低ければ始めない",
        !lowLaunch && !b.awake() && b.keeper().mine().empty());
  const bool fullLaunch = b.launch(battery(80), T2);
  // Stopped before the result is checked, so that the toggle() below starts a session rather than
  // ending one.
  b.stop(T2);
  check(out, "起動時に電池が十分なら始める", fullLaunch);

  b.prime(battery(5));
  b.toggle(T2);
  const auto low = b.tick(T2 + 10, battery(5));
  check(out, "低いまま手で始めたら、すぐには止めない", !low && b.awake());

  // 5% was under the old limit and is under the new one, so raising it must not count as a fresh
  // drop.
  b.setBatteryLimit(30);
  const auto raised = b.tick(T2 + 20, battery(5));
  check(out, "上限を変えても、すぐには止めない", !raised && b.awake());

  b.stop(T2 + 30);
  b.start(std::nullopt, T2 + 40);
  // The charge stays at 5% and only the supply changes: the time on mains makes the next battery
  // reading count as newly low.
  b.tick(T2 + 50, mains(5));
  const auto unplugged = b.tick(T2 + 60, battery(5));
  check(out, "電源につなぐと、ふたたび低くなった瞬間に止まる", unplugged == Reason::battery);
}

void engineAAgainChecks(std::ostream& out, Core& a) {
  a.toggle(T2);
  const bool started = a.awake();
  // Toggled back only if the first call started a session; otherwise this one could start it and
  // hide the failure.
  if (started) a.toggle(T2);
  check(out, "切り替えで始める・止める", started && !a.awake() && a.keeper().mine().empty());

  a.setDefaultMinutes(60);
  a.toggle(T2);
  check(out, "切り替えで始めると既定の長さ",
        a.session() && a.session()->end == T2 + 3600 && a.session()->plan == 60);

  a.stop(T2);
  // Five sessions come from engineAChecks(): the first, one stopped by hand, one from didRuro()
  // and two on battery. The two started by toggle() here make 7.
  check(out, "回数", a.stats().count() == 7, std::to_string(a.stats().count()) + "回");
}

void engineCChecks(std::ostream& out, Core& c) {
  const Power power = mains(100);

  c.start(15, T3);
  c.tick(T3 + 880, power);
  double before = c.stats().total();
  // The 15 minutes end at T3 + 900, so of the 25 s since the last tick only 20 may count.
  const auto late = c.tick(T3 + 905, power);
  check(out, "期限の後の見回りでは、期限までの分だけ数える",
        late == Reason::timeUp && near(c.stats().total() - before, 20),
        seconds(c.stats().total() - before));

  c.start(15, T3);
  before = c.stats().total();
  // 30 s to this tick and 10 s to willSleep() give the expected 40; the wake comes long after the
  // end at T3 + 900.
  c.tick(T3 + 30, power);
  c.willSleep(T3 + 40);
  const auto woke = c.didRuro(T3 + 3600, power);
  check(out, "眠る→期限の後に復帰：眠る前までだけ数える",
        woke == Reason::timeUp && !c.awake() && near(c.stats().total() - before, 40),
        seconds(c.stats().total() - before));
  check(out, "最長は眠っていた時間を含まない（期限の後の復帰）", c.stats().longest() <= 900,
        wholeSeconds(c.stats().longest()));

  c.start(std::nullopt, T3);
  // The clock jumps back an hour. The total is read after this tick, so the check covers just the
  // 10 s that follow.
  c.tick(T3 - 3600, power);
  before = c.stats().total();
  c.tick(T3 - 3590, power);
  check(out, "時計が戻っても数え続ける", near(c.stats().total() - before, 10),
        seconds(c.stats().total() - before));

  c.stop(T3 - 3590);
  // From here the keeper refuses assertions, yet the session must stay open, since a later tick is
  // expected to recover it without another start().
  c.keeper().refuse = true;
  c.start(std::nullopt, T3);
  check(out, "宣言が出せなければ「失敗」の表示",
        c.failed(T3) && c.look() == Look::asleep && c.keeper().mine().empty());

  before = c.stats().total();
  c.tick(T3 + 10, power);
  check(out, "宣言が出せない間は数えない", c.stats().total() == before,
        seconds(c.stats().total() - before));

  c.keeper().refuse = false;
  // This tick gets the assertions back but must add nothing, as the 10 s before it were not
  // covered. Counting resumes from T3 + 20, so the next tick adds 10.
  c.tick(T3 + 20, power);
  check(out, "見回りで宣言を出し直す",
        !c.failed(T3 + 20) && holds(c.keeper().mine(), AssertionKind::system) &&
            c.stats().total() == before,
        seconds(c.stats().total() - before));

  c.tick(T3 + 30, power);
  check(out, "出し直した後は数える", near(c.stats().total() - before, 10),
        seconds(c.stats().total() - before));

  c.stop(T3 + 30);
  check(out, "止めたら宣言が全部消える（出し直しの後）", c.keeper().mine().empty());
}

}  // namespace kr::SelfTest
