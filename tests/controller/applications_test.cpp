// The whileApps setting: the ids it lists, however the line was written.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/applications.h"
#include "app/auto_start.h"
#include "engine/file_prefs.h"
#include "engine/memory_prefs.h"
#include "tests/engine/test_store.h"

namespace kr::test {
namespace {

using Ids = std::vector<std::string>;

// gtest takes letters, digits and underscores in a test's name and wants no name twice in one
// instantiation, so the name fields below keep to that.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// n ids "app0", "app1", … joined by commas.
std::string numbered(int n) {
  std::string line;
  for (int i = 0; i < n; ++i) line += (i ? ",app" : "app") + std::to_string(i);
  return line;
}

// The ids that numbered() joins, cut to the first n: the expected result when a line lists more
// than the limit allows.
Ids firstNumbered(std::size_t n) {
  Ids ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back("app" + std::to_string(i));
  return ids;
}

struct ParseCase {
  const char* name;
  // A std::string and not a C string, so that a case can hold a NUL byte in its middle.
  std::string stored;
  Ids ids;
};

class ParseIds : public ::testing::TestWithParam<ParseCase> {};

// Items are split at commas, trimmed of blanks at both ends and kept in the order of their first
// appearance. An empty item, one with a slash or a NUL, and the items . and .. are dropped one by
// one; the rest of the line still counts.
TEST_P(ParseIds, KeepOnlyIdsThatCanNameAnEntry) {
  EXPECT_EQ(parseApplicationIds(GetParam().stored), GetParam().ids);
}

// NoNul gives the length 5 because the bytes a, NUL, b, comma, c would otherwise end at the NUL.
// TenThousandOfTheSame is one id ten thousand letters long, kept whole, followed by x three times,
// which gives one x.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseIds,
    ::testing::Values(ParseCase{"Empty", "", {}},
                      ParseCase{"OneId", "org.videolan.VLC", {"org.videolan.VLC"}},
                      ParseCase{"InOrder", "b,a,c", {"b", "a", "c"}},
                      ParseCase{"CommasOnly", ",,,,", {}},
                      ParseCase{"EmptyItems", ",a,,b,", {"a", "b"}},
                      ParseCase{"Blanks", " a ,\tb\t, ,\r\n", {"a", "b"}},
                      ParseCase{"InnerBlanksStay", "my app", {"my app"}},
                      ParseCase{"DuplicatesOnce", "a,b,a,b,a", {"a", "b"}},
                      ParseCase{"NoPathsOrDots", "../etc,a/b,/abs,.,..,ok", {"ok"}},
                      ParseCase{"NoNul", std::string("a\0b,c", 5), {"c"}},
                      ParseCase{"NonAscii", "ビデオ,日本語.App", {"ビデオ", "日本語.App"}},
                      ParseCase{"TenThousandIdsStopAtTheLimit", numbered(10'000),
                                firstNumbered(kMaxListedApplications)},
                      ParseCase{"TenThousandCommas", std::string(10'000, ','), {}},
                      ParseCase{"TenThousandOfTheSame",
                                std::string(10'000, 'a') + "," + "x," + "x,x",
                                {std::string(10'000, 'a'), "x"}}),
    caseName<ParseCase>);

TEST(JoinIds, ReadsBackAsWritten) {
  EXPECT_EQ(joinApplicationIds({}), "");
  EXPECT_EQ(joinApplicationIds({"a"}), "a");
  const Ids ids = {"org.videolan.VLC", "firefox", "ビデオ"};
  EXPECT_EQ(joinApplicationIds(ids), "org.videolan.VLC,firefox,ビデオ");
  EXPECT_EQ(parseApplicationIds(joinApplicationIds(ids)), ids);
  // All 300 ids are joined and 256 read back, so it is the reader that applies the limit.
  EXPECT_EQ(parseApplicationIds(joinApplicationIds(firstNumbered(300))), firstNumbered(256));
}

// The setting as the settings file holds it, edited by hand.
struct StoredCase {
  const char* name;
  // The raw text of the settings file, line ends included.
  std::string file;
  Ids ids;
};

class StoredIds : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredIds, ReadAsTheIdsThatMakeSense) {
  const StoredCase& c = GetParam();
  // A domain for each case, so that no case reads the file another one wrote.
  const std::string domain = std::string("apps.") + c.name;
  FilePrefs store = openStore(domain);
  // The store is opened first because it knows the file's path. The text goes in behind its back,
  // and the inner scope closes the stream, which flushes it, before the settings are read.
  std::filesystem::create_directories(store.file().parent_path());
  { std::ofstream(store.file(), std::ios::binary | std::ios::trunc) << c.file; }
  const AutoStartSettings settings(store);
  EXPECT_EQ(settings.whileApps(), c.ids);
  // The other settings are untouched by whatever the line holds.
  EXPECT_FALSE(settings.whilePower());
}

// A carriage return at the end of the line is trimmed, a repeated key takes its last line, and a
// line without an equals sign sets nothing. Words that would be a switch or a number under another
// key are plain ids here.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredIds,
    ::testing::Values(StoredCase{"NoLine", "whilePower=false\n", {}},
                      StoredCase{"EmptyValue", "whileApps=\n", {}},
                      StoredCase{"CommaOnly", "whileApps=,\n", {}},
                      StoredCase{"Listed",
                                 "whileApps=org.videolan.VLC,firefox\r\n",
                                 {"org.videolan.VLC", "firefox"}},
                      StoredCase{"LastLineCounts", "whileApps=a\nwhileApps=b,c\n", {"b", "c"}},
                      StoredCase{"AWordThatLooksLikeASwitch", "whileApps=true\n", {"true"}},
                      StoredCase{"ANumber", "whileApps=12\n", {"12"}},
                      StoredCase{"TenThousandIds", "whileApps=" + numbered(10'000) + "\n",
                                 firstNumbered(kMaxListedApplications)},
                      StoredCase{"NoEqualsSign", "whileApps\n", {}}),
    caseName<StoredCase>);

TEST(AutoStartSettings, DefaultsAreOffAndWritesReadBack) {
  MemoryPrefs store;
  AutoStartSettings settings(store);
  EXPECT_FALSE(settings.whilePower());
  EXPECT_FALSE(settings.whileFullscreen());
  EXPECT_FALSE(settings.whileMedia());
  EXPECT_EQ(settings.whileApps(), Ids{});
  settings.setWhilePower(true);
  settings.setWhileFullscreen(true);
  settings.setWhileMedia(true);
  settings.setWhileApps({"a", "b"});
  EXPECT_TRUE(settings.whilePower());
  EXPECT_TRUE(settings.whileFullscreen());
  EXPECT_TRUE(settings.whileMedia());
  EXPECT_EQ(settings.whileApps(), (Ids{"a", "b"}));
  // Looks at the raw value too, so the comma-joined form in the store is held to and not just the
  // round trip.
  EXPECT_EQ(store.stringForKey("whileApps"), "a,b");
}

}  // namespace
}  // namespace kr::test
