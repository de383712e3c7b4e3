/*
 * Checks that Others::names() turns application identifiers into a sorted list of names without
 * repeats, dropping identifiers it does not know. Each table row runs as a test of its own,
 * comparing the whole returned list, so order and duplicates count as well as content. A size
 * check on Others::known() then covers what a table cannot: an extra entry that no row mentions.
 */
#include "services/rivals.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kr {
namespace {

using Strings = std::vector<std::string>;

// ---- names() ----

struct NamesCase {
  const char* what;
  Strings ids;
  Strings expected;
};
// gtest finds this overload by argument type and prints the case's label when a test fails,
// instead of dumping the struct's raw bytes.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.what; }

class NamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesTest, MapsIdentifiersToSortedUniqueNames) {
  EXPECT_EQ(Others::names(GetParam().ids), GetParam().expected);
}

// The label doubles as the test's name, so it must be unique and hold only letters, digits or
// underscores. The last two rows pin the match as exact: other letter case, one character more or
// less and the empty string all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Others, NamesTest,
    testing::Values(
        NamesCase{"empty", {}, {}},
        NamesCase{"Amphetamine", {"com.if.Amphetamine"}, {"Amphetamine"}},
        NamesCase{"KeepingYouAwake", {"info.marcel-dierkes.KeepingYouAwake"}, {"KeepingYouAwake"}},
        NamesCase{"LightheadCaffeine", {"com.lightheadsw.Caffeine"}, {"Caffeine"}},
        NamesCase{"IntelliscapeCaffeine", {"com.intelliscapesolutions.caffeine"}, {"Caffeine"}},
        NamesCase{"Lungo", {"com.sindresorhus.Lungo"}, {"Lungo"}},
        NamesCase{"LinuxCaffeine", {"caffeine"}, {"Caffeine"}},
        NamesCase{"LinuxCaffeineIndicator", {"caffeine-indicator"}, {"Caffeine"}},
        NamesCase{"LinuxCaffeineNg", {"caffeine-ng"}, {"Caffeine"}},
        NamesCase{
            "KnownWithUnrelated", {"com.if.Amphetamine", "com.apple.Safari"}, {"Amphetamine"}},
        NamesCase{"OnlyUnrelated", {"com.apple.finder"}, {}},
        NamesCase{"BothCaffeinesOnce",
                  {"com.lightheadsw.Caffeine", "com.intelliscapesolutions.caffeine"},
                  {"Caffeine"}},
        NamesCase{
            "SameIdentifierTwice", {"com.sindresorhus.Lungo", "com.sindresorhus.Lungo"}, {"Lungo"}},
        NamesCase{
            "SortedAscending",
            {"com.sindresorhus.Lungo", "com.if.Amphetamine", "info.marcel-dierkes.KeepingYouAwake"},
            {"Amphetamine", "KeepingYouAwake", "Lungo"}},
        NamesCase{"AllLinuxAndMacCaffeines",
                  {"caffeine-ng", "com.lightheadsw.Caffeine", "caffeine", "caffeine-indicator",
                   "com.if.Amphetamine"},
                  {"Amphetamine", "Caffeine"}},
        NamesCase{
            "LetterCaseDiffers", {"com.if.amphetamine", "Caffeine", "COM.SINDRESORHUS.LUNGO"}, {}},
        NamesCase{"PrefixOrSuffixOnly", {"com.if.Amphetamine2", "caffeine-", "affeine", ""}, {}}),
    [](const auto& c) { return std::string(c.param.what); });

// The rows above use eight different matching identifiers for four names, so a ninth key fails
// here until the number and the table are both extended.
TEST(Others, KnownHoldsExactlyTheEightRivals) {
  // Every key is checked against its name by the table above; nothing else may match.
  EXPECT_EQ(Others::known().size(), 8u);
}

}  // namespace
}  // namespace kr
