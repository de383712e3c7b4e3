/*
 * Checks small value rules on made-up input: when a session ends, when a battery is low enough to
 * stop, and which application identifiers count as rivals. powerInformation() judges nothing: it
 * prints the power state it is given and leaves ok alone.
 */
#include <ostream>
#include <string>
#include <vector>

#include "engine/session.h"
#include "selftest/groups.h"
#include "selftest/selftest.h"
#include "services/rivals.h"

namespace kr::SelfTest {

void sessionChecks(std::ostream& out) {
  const Session hour{T0, T0 + 3600};
  const auto left = hour.remaining(T0);
  check(out, "残り1時間", left && *left == 3600);
  // The end instant itself already counts as expired; one second earlier does not.
  check(out, "時間ちょうどで終わり", hour.expired(T0 + 3600) && !hour.expired(T0 + 3599));

  const Session endless{T0, std::nullopt};
  check(out, "無期限は終わらない", !endless.expired(T0 + 1'000'000'000));
}

void batteryRuleChecks(std::ostream& out) {
  // 3% is under the limit of 10, so only being on mains can keep this from being low.
  check(out, "電源につながっていれば止めない", !mains(3).low(10));
  check(out, "電池10%で止める", battery(10).low(10));
  check(out, "電池11%では止めない", !battery(11).low(10));
  // 「なし」 is a limit of 0, which even 1% does not reach.
  check(out, "「なし」なら止めない", !battery(1).low(0));
  check(out, "電池の値が読めないときは止めない", !batteryWithoutPercent().low(10));
}

void powerInformation(std::ostream& out, const Power& power) {
  out << "・この Mac の電源：電池で動作=" << (power.onBattery ? "true" : "false") << " 残り=";
  if (power.percent) {
    out << *power.percent << '%';
  } else {
    out << "なし";
  }
  out << '\n' << std::flush;
}

void othersChecks(std::ostream& out) {
  // The system's file browser is no rival; Amphetamine is one.
  const std::vector<std::string> found = Others::names({"com.apple.finder", "com.if.Amphetamine"});
  check(out, "同じ役目のアプリを見つける", found == std::vector<std::string>{"Amphetamine"});
  check(out, "関係ないアプリは数えない", Others::names({"com.apple.Safari"}).empty());
}

}  // namespace kr::SelfTest
