/*
 * Checks how a command line is reduced to one mode with one argument, and how the complaint about
 * a bad one is worded. Table rows go through chooseMode with a program path put in front, and both
 * fields of the result are compared. What the argument holds depends on the mode: the directory or
 * schedule text where a value is taken, the offending word for unknown, the flag at fault for
 * usage, and nothing for the rest. The later tests cover the skipped first element and the two
 * message functions.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/modes.h"

namespace kr {
namespace {

using Mode = ModeChoice::Mode;

// One row: the arguments as typed and the choice they must lead to. The label is printed on
// failure, since the rows carry no names of their own.
struct Case {
  const char* what;
  std::vector<std::string> args;  // without the program path
  ModeChoice expected;
};

class ChooseMode : public testing::TestWithParam<Case> {};

TEST_P(ChooseMode, PicksTheModeAndItsDirectory) {
  const Case& c = GetParam();
  // chooseMode skips the first element, so the path has to be there; without it the first real
  // argument of every row would be lost.
  std::vector<std::string> args = {"/usr/bin/kavunaruro"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ModeChoice got = chooseMode(args);
  // The fields are compared one by one, so a failure shows whether the mode or its argument is
  // wrong.
  EXPECT_EQ(got.mode, c.expected.mode) << c.what;
  EXPECT_EQ(got.argument, c.expected.argument) << c.what;
}

// Rank decides between flags, not position: the self-test beats icons, and icons beat menu icons.
// The winner is picked before its directory is looked at, so "--menu-icons /m --icons" is a usage
// error for --icons and does not fall back to /m. A word that nothing takes turns the whole line
// into unknown, even after --selftest. A glued value starts after the first "=", so
// "--menu-icons=a=b c" yields "a=b c", and "--icons=--selftest" names a directory. A schedule does
// not rank at all: next to another action it is a usage error.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseMode,
    testing::Values(
        Case{"nothing", {}, {Mode::application, ""}},
        Case{"unrelated arguments", {"-v", "selftest", "icons"}, {Mode::unknown, "-v"}},
        Case{"selftest", {"--selftest"}, {Mode::selftest, ""}},
        Case{"selftest anywhere",
             {"--icons", "/i", "--selftest", "--menu-icons", "/m"},
             {Mode::selftest, ""}},
        Case{"selftest as the directory of icons still wins",
             {"--icons", "--selftest"},
             {Mode::selftest, ""}},
        Case{"longer flag is not the flag", {"--selftestX"}, {Mode::unknown, "--selftestX"}},
        Case{"prefix is not the flag", {"--self"}, {Mode::unknown, "--self"}},
        Case{"flag with value glued on", {"--icons=/tmp/x"}, {Mode::icons, "/tmp/x"}},
        Case{"glued value kept whole", {"--menu-icons=a=b c"}, {Mode::menuIcons, "a=b c"}},
        Case{"glued empty directory", {"--icons="}, {Mode::usage, "--icons"}},
        Case{"a glued value is no flag", {"--icons=--selftest"}, {Mode::icons, "--selftest"}},
        Case{"the directory is taken as it is",
             {"--icons", "--start=5"},
             {Mode::icons, "--start=5"}},
        Case{"selftest takes no value", {"--selftest=1"}, {Mode::usage, "--selftest"}},
        Case{"a word after selftest", {"--selftest", "now"}, {Mode::usage, "--selftest"}},
        Case{"an unknown flag after selftest",
             {"--selftest", "--bogus"},
             {Mode::unknown, "--bogus"}},
        Case{"a word after the directory", {"--icons", "/i", "more"}, {Mode::unknown, "more"}},
        Case{"short help", {"-h"}, {Mode::help, ""}},
        Case{"short help is no directory flag", {"-h", "--selftest"}, {Mode::selftest, ""}},
        Case{"other short flags", {"-v"}, {Mode::unknown, "-v"}},
        Case{"glued short help", {"-h=1"}, {Mode::unknown, "-h=1"}},
        Case{"unknown glued flag", {"--bogus=1"}, {Mode::unknown, "--bogus=1"}},
        Case{"an empty argument", {""}, {Mode::unknown, ""}},
        Case{"the first unknown one", {"--stauts", "stop"}, {Mode::unknown, "--stauts"}},
        Case{"a flag in another case", {"--Stop"}, {Mode::unknown, "--Stop"}},
        Case{"a flag without dashes", {"stop"}, {Mode::unknown, "stop"}},
        Case{"icons", {"--icons", "/tmp/set"}, {Mode::icons, "/tmp/set"}},
        Case{"menu icons", {"--menu-icons", "/tmp/m"}, {Mode::menuIcons, "/tmp/m"}},
        Case{"directory passed on unchanged",
             {"--icons", " odd dir/ "},
             {Mode::icons, " odd dir/ "}},
        Case{"selftest wins over icons",
             {"--icons", "/tmp/set", "--selftest"},
             {Mode::selftest, ""}},
        Case{"selftest wins over menu icons",
             {"--selftest", "--menu-icons", "/m"},
             {Mode::selftest, ""}},
        Case{"icons win over menu icons",
             {"--menu-icons", "/m", "--icons", "/i"},
             {Mode::icons, "/i"}},
        Case{"first occurrence of icons",
             {"--icons", "/first", "--icons", "/second"},
             {Mode::icons, "/first"}},
        Case{"first occurrence of menu icons",
             {"--menu-icons", "/a", "--menu-icons", "/b"},
             {Mode::menuIcons, "/a"}},
        Case{"the next argument is the directory, whatever it is",
             {"--icons", "--menu-icons", "/m"},
             {Mode::icons, "--menu-icons"}},
        Case{"icons without directory", {"--icons"}, {Mode::usage, "--icons"}},
        Case{"menu icons without directory",
             {"--help", "--menu-icons"},
             {Mode::usage, "--menu-icons"}},
        Case{"empty directory", {"--icons", ""}, {Mode::usage, "--icons"}},
        Case{"missing directory of the winning flag",
             {"--menu-icons", "/m", "--icons"},
             {Mode::usage, "--icons"}},
        Case{"selftest wins over a missing directory",
             {"--selftest", "--icons"},
             {Mode::selftest, ""}},
        Case{"only the first occurrence counts, even when a later one has a directory",
             {"--icons", "", "--icons", "/later"},
             {Mode::usage, "--icons"}},
        Case{"a schedule",
             {"--schedule", "mon-fri 9:00-18:00"},
             {Mode::schedule, "mon-fri 9:00-18:00"}},
        Case{"a schedule glued on", {"--schedule=off"}, {Mode::schedule, "off"}},
        Case{"a schedule that reads badly is still its mode",
             {"--schedule", "soon"},
             {Mode::schedule, "soon"}},
        Case{"a schedule without text", {"--schedule"}, {Mode::usage, "--schedule"}},
        Case{"a schedule with another action",
             {"--schedule", "off", "--stop"},
             {Mode::usage, "--schedule"}},
        Case{"a schedule after another action",
             {"--status", "--schedule", "off"},
             {Mode::usage, "--schedule"}}));

TEST(ChooseMode, TheProgramPathIsNotAnArgument) {
  // The lone "--selftest" stands in the program path's place and is skipped. In the next call
  // "--icons" is skipped likewise, which leaves "/tmp/x" as an unknown word. An empty list must
  // work too, so the first element may not be taken for granted.
  EXPECT_EQ(chooseMode({"--selftest"}).mode, Mode::application);
  EXPECT_EQ(chooseMode({"--icons", "/tmp/x"}), (ModeChoice{Mode::unknown, "/tmp/x"}));
  EXPECT_EQ(chooseMode({}).mode, Mode::application);
}

TEST(UsageLine, NamesTheArgumentOnOneLine) {
  // The loop variable is a std::string because the braces hold plain C strings, which could not be
  // joined with "+" below.
  for (const std::string arg : {"--stauts", "stop", "--start=5x"}) {
    const std::string line = unknownArgumentLine(arg);
    EXPECT_EQ(line, "kavunaruro: unknown argument " + arg + " (see kavunaruro --help)");
  }
  // An empty argument is shown as a pair of quotes; otherwise the message would seem to name
  // nothing.
  EXPECT_EQ(unknownArgumentLine(""), "kavunaruro: unknown argument \"\" (see kavunaruro --help)");
  // For flags without a value, usageLine says so and repeats the bare form; the directory flags in
  // the next test get a placeholder instead.
  for (const std::string flag : {"--selftest", "--help", "--version"}) {
    const std::string line = usageLine(flag);
    EXPECT_EQ(line, "kavunaruro: " + flag + " takes no value: kavunaruro " + flag);
  }
}

TEST(UsageLine, NamesTheFlagOnOneLine) {
  for (const std::string flag : {"--icons", "--menu-icons"}) {
    const std::string line = usageLine(flag);
    // Just the flag with its placeholder is compared, so the wording around it may change as long
    // as it stays on one line.
    EXPECT_NE(line.find(flag + " <directory>"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kr
