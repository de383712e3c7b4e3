#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/modes.h"

namespace kr {
namespace {

using Mode = ModeChoice::Mode;

struct Case {
  const char* what;
  std::vector<std::string> args;  // without the program path
  ModeChoice expected;
};

class ChooseMode : public testing::TestWithParam<Case> {};

TEST_P(ChooseMode, PicksTheModeAndItsDirectory) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"/usr/bin/kavunaruro"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ModeChoice got = chooseMode(args);
  EXPECT_EQ(got.mode, c.expected.mode) << c.what;
  EXPECT_EQ(got.argument, c.expected.argument) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseMode,
    testing::Values(
        Case{"nothing", {}, {Mode::application, ""}},
        Case{"unrelated arguments", {"-v", "selftest", "icons"}, {Mode::application, ""}},
        Case{"selftest", {"--selftest"}, {Mode::selftest, ""}},
        Case{"selftest anywhere", {"a", "b", "--selftest", "c"}, {Mode::selftest, ""}},
        Case{"longer flag is not the flag", {"--selftestX"}, {Mode::application, ""}},
        Case{"prefix is not the flag", {"--self"}, {Mode::application, ""}},
        Case{"flag with value glued on", {"--icons=/tmp/x"}, {Mode::application, ""}},
        Case{"icons", {"--icons", "/tmp/set"}, {Mode::icons, "/tmp/set"}},
        Case{"menu icons", {"--menu-icons", "/tmp/m"}, {Mode::menuIcons, "/tmp/m"}},
        Case{"directory passed on unchanged", {"--icons", " odd dir/ "}, {Mode::icons, " odd dir/ "}},
        Case{"selftest wins over icons", {"--icons", "/tmp/set", "--selftest"}, {Mode::selftest, ""}},
        Case{"selftest wins over menu icons", {"--selftest", "--menu-icons", "/m"}, {Mode::selftest, ""}},
        Case{"icons win over menu icons", {"--menu-icons", "/m", "--icons", "/i"}, {Mode::icons, "/i"}},
        Case{"first occurrence of icons", {"--icons", "/first", "--icons", "/second"}, {Mode::icons, "/first"}},
        Case{"first occurrence of menu icons", {"--menu-icons", "/a", "--menu-icons", "/b"}, {Mode::menuIcons, "/a"}},
        Case{"the next argument is the directory, whatever it is", {"--icons", "--menu-icons", "/m"}, {Mode::icons, "--menu-icons"}},
        Case{"icons without directory", {"--icons"}, {Mode::usage, "--icons"}},
        Case{"menu icons without directory", {"x", "--menu-icons"}, {Mode::usage, "--menu-icons"}},
        Case{"empty directory", {"--icons", ""}, {Mode::usage, "--icons"}},
        Case{"missing directory of the winning flag", {"--menu-icons", "/m", "--icons"}, {Mode::usage, "--icons"}},
        Case{"selftest wins over a missing directory", {"--selftest", "--icons"}, {Mode::selftest, ""}},
        Case{"only the first occurrence counts, even when a later one has a directory",
             {"--icons", "", "--icons", "/later"}, {Mode::usage, "--icons"}}));

TEST(ChooseMode, TheProgramPathIsNotAnArgument) {
  EXPECT_EQ(chooseMode({"--selftest"}).mode, Mode::application);
  EXPECT_EQ(chooseMode({"--icons", "/tmp/x"}).mode, Mode::application);
  EXPECT_EQ(chooseMode({}).mode, Mode::application);
}

TEST(UsageLine, NamesTheFlagOnOneLine) {
  for (const std::string flag : {"--icons", "--menu-icons"}) {
    const std::string line = usageLine(flag);
    EXPECT_NE(line.find(flag + " <directory>"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kr
