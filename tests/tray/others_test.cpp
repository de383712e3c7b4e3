// What other programs hold, as the menu and the command line show it: one
// row per program with the display kind winning, the rows cut and counted,
// and the command line's lines and JSON.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/menu.h"
#include "app/others.h"

namespace kr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// All the strings are plain text in the order program, reason, service, so swapping two still
// compiles. The default service differs from that of `disp`, so a pair for one program differs in
// kind and in service unless a case names one.
OtherHold sys(std::string program, std::string reason, std::string service = "logind") {
  return {HoldKind::system, std::move(program), std::move(reason), std::move(service)};
}
OtherHold disp(std::string program, std::string reason, std::string service = "gnome-session") {
  return {HoldKind::display, std::move(program), std::move(reason), std::move(service)};
}

// `holds` is the raw list before merging, and `rows` is the exact text expected, in order. `name`
// becomes the suffix of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct RowsCase {
  const char* name;
  std::vector<OtherHold> holds;
  std::vector<std::string> rows;
};

class Rows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(Rows, OneRowPerProgramCutAndCounted) {
  // Merging comes first, so the cut and the count work on programs, not on single holds. The
  // matcher compares order and length too, so a surplus row fails.
  EXPECT_THAT(othersRows(byProgram(GetParam().holds)), ElementsAreArray(GetParam().rows));
}

std::vector<OtherHold> programs(int n) {
  std::vector<OtherHold> holds;
  // Numbers start at 10 to keep two digits, so that text order is number order: "app2" would sort
  // after "app10". `programs(11)` gives app10 to app20.
  for (int i = 0; i < n; ++i) holds.push_back(sys("app" + std::to_string(10 + i), "why"));
  return holds;
}

std::vector<std::string> rowsOf(int n) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) rows.push_back("app" + std::to_string(10 + i) + "：why");
  return rows;
}

// `rows` is a copy, so the caller's list stays as it was. With fifteen programs the result is ten
// rows and a last one counting the other 15 - 10 = 5.
std::vector<std::string> withMore(std::vector<std::string> rows, const std::string& more) {
  rows.push_back(more);
  return rows;
}

// The limit counts characters, not bytes, over the whole row with separator and display mark. In
// `long_name`, 30 + 1 + 8 characters make 39 before the "…"; in `cut_display`, 38 + 5 would be 43,
// so the mark itself is cut after its bracket.
INSTANTIATE_TEST_SUITE_P(
    Others, Rows,
    ::testing::Values(
        RowsCase{"reason", {sys("Backup", "copying")}, {"Backup：copying"}},
        RowsCase{"empty_reason", {sys("Backup", "")}, {"Backup"}},
        RowsCase{"display", {disp("ビデオ", "再生中")}, {"ビデオ：再生中（画面も）"}},
        RowsCase{"display_without_reason", {disp("Player", "")}, {"Player（画面も）"}},
        // 40 characters stay whole; 41 keep 39 and "…".
        RowsCase{"forty_characters", {sys(std::string(40, 'a'), "")}, {std::string(40, 'a')}},
        RowsCase{"long_name",
                 {sys(std::string(30, 'n'), "reason that runs on", "powerdevil")},
                 {std::string(30, 'n') + "：reason t…"}},
        RowsCase{
            "long_japanese_name",
            {sys("",
                 "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよら"
                 "り")},
            {"：あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよ…"}},
        RowsCase{"cut_display", {disp(std::string(38, 'x'), "")}, {std::string(38, 'x') + "（…"}},
        RowsCase{"system_and_display",
                 {sys("Totem", "sleep", "logind"), disp("Totem", "playing")},
                 {"Totem：playing（画面も）"}},
        RowsCase{"display_without_reason_takes_the_systems",
                 {sys("Totem", "sleep"), disp("Totem", "")},
                 {"Totem：sleep（画面も）"}},
        RowsCase{"same_program_two_services",
                 {sys("tool", "", "xfce4-power-manager"), sys("tool", "busy", "logind")},
                 {"tool：busy"}},
        RowsCase{"control_characters", {sys("evil\nname", "a\tb")}, {"evil?name：a?b"}},
        RowsCase{"ten_programs", programs(10), rowsOf(10)},
        RowsCase{"eleven_programs", programs(11), withMore(rowsOf(10), "ほか1件")},
        RowsCase{"fifteen_programs", programs(15), withMore(rowsOf(10), "ほか5件")}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Others, TheMenuShowsTheRowRightAfterTheFirstOnlyWhenOthersHold) {
  MenuState s;
  s.display = false;
  const std::vector<MenuEntry> plain = buildMenu(s);
  for (const MenuEntry& e : plain)
    EXPECT_EQ(e.title.find("ほかに起こしているもの"), std::string::npos);

  // Three holds of two programs, given out of order: the title counts 2, "a" comes first, and its
  // display hold, having no reason, borrows "y" from the system hold.
  s.others = byProgram({sys("b", "x"), disp("a", ""), sys("a", "y")});
  const std::vector<MenuEntry> menu = buildMenu(s);
  ASSERT_EQ(menu.size(), plain.size() + 1);
  const MenuEntry& row = menu[1];
  EXPECT_EQ(row.title, "ほかに起こしているもの（2）");
  EXPECT_EQ(row.action, MenuAction::none);
  ASSERT_EQ(row.submenu.size(), 2u);
  EXPECT_EQ(row.submenu[0].title, "a：y（画面も）");
  EXPECT_EQ(row.submenu[1].title, "b：x");
  for (const MenuEntry& e : row.submenu) {
    EXPECT_FALSE(e.enabled) << e.title;
    EXPECT_EQ(e.action, MenuAction::none) << e.title;
  }
  // The rest is the menu without it.
  std::vector<MenuEntry> rest = menu;
  // Without the added row the menu must equal `plain`, which shows that the holds alter no other
  // entry.
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(rest, plain);
}

TEST(Others, TheCommandLineListsEachHoldOnceInASteadyOrder) {
  // Unlike `byProgram`, this keeps Totem's system hold beside its display hold; just the exact
  // duplicate goes, so four holds give three.
  const std::vector<OtherHold> holds =
      sortedHolds({disp("Totem", "playing"), sys("a\tb", "x\ny"), sys("Totem", "sleep", "logind"),
                   disp("Totem", "playing")});
  // Tabs part the fields and newlines end the records, so those inside a value become spaces.
  EXPECT_EQ(othersLines(holds),
            "display\tTotem\tplaying\tgnome-session\n"
            "system\tTotem\tsleep\tlogind\n"
            "system\ta b\tx y\tlogind\n");
  EXPECT_EQ(othersJson(holds),
            R"([{"kind":"display","program":"Totem","reason":"playing","service":"gnome-session"},)"
            R"({"kind":"system","program":"Totem","reason":"sleep","service":"logind"},)"
            R"({"kind":"system","program":"a\u0009b","reason":"x\u000ay","service":"logind"}])");
  EXPECT_EQ(othersLines({}), "");
  EXPECT_EQ(othersJson({}), "[]");
}

}  // namespace
}  // namespace kr
