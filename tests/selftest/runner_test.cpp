// The runner's handling of its isolated stores, in process: which stores it
// opens and removes, and how it ends when one cannot be opened. No assertion
// service is reachable here, so the engine checks fail; that is not what is
// looked at.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file_prefs.h"
#include "linux/inhibit/desktop_assertions.h"
#include "painting/painter.h"
#include "selftest/selftest.h"

namespace kr::SelfTest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool returned = true;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
  std::vector<std::string> removed;
  std::vector<std::string> leftFiles;
};

// Runs the self-test over FilePrefs in a folder of its own; suites whose
// name is in `refused` cannot be opened.
Outcome runWith(const std::set<std::string>& refused) {
  static int runs = 0;
  const char* base = std::getenv("KR_TEST_DIR");
  const fs::path dir = fs::path(base ? base : "/tmp") / ("runner-" + std::to_string(++runs));
  fs::create_directories(dir);

  DesktopAssertions noService(nullptr, nullptr);
  Outcome outcome;
  Platform platform{
      noService,
      [&](const std::string& suite) -> std::unique_ptr<Prefs> {
        outcome.opened.push_back(suite);
        if (refused.count(suite)) return nullptr;
        std::optional<FilePrefs> store = FilePrefs::open(dir, suite);
        if (!store) return nullptr;
        return std::make_unique<FilePrefs>(std::move(*store));
      },
      [&](const std::string& suite) {
        outcome.removed.push_back(suite);
        FilePrefs::removeDomain(dir, suite);
      },
      &AppIcon::cairoPainting(),
  };
  ok = true;
  std::ostringstream out;
  outcome.returned = run(platform, out);
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
  for (const auto& entry : fs::directory_iterator(dir))
    outcome.leftFiles.push_back(entry.path().filename().string());
  return outcome;
}

const std::string kBase = "org.kavunaruro.KavunaRuro.selftest." + std::to_string(::getpid());

TEST(Runner, OpensThreeSuitesAndRemovesThemNewestFirst) {
  const Outcome o = runWith({});
  EXPECT_EQ(o.opened, (std::vector<std::string>{kBase, kBase + ".2", kBase + ".3"}));
  EXPECT_EQ(o.removed, (std::vector<std::string>{kBase + ".3", kBase + ".2", kBase}));
  EXPECT_TRUE(o.leftFiles.empty());
  ASSERT_EQ(o.lines.size(), 63u);
  // Without assertions some checks fail, and the result says so.
  EXPECT_EQ(o.lines.back(), "自己テスト ✗ あり");
  EXPECT_FALSE(o.returned);
  EXPECT_FALSE(ok);
}

struct AbortCase {
  const char* refused;      // suffix after the base name
  std::size_t linesBefore;  // check lines plus the information line
  std::vector<std::string> removed;
};

class RunnerWithoutAStore : public testing::TestWithParam<AbortCase> {};

TEST_P(RunnerWithoutAStore, StopsWithoutSummaryAndRemovesWhatItOpened) {
  const AbortCase& c = GetParam();
  const Outcome o = runWith({kBase + c.refused});
  EXPECT_FALSE(o.returned);
  EXPECT_FALSE(ok);
  EXPECT_EQ(o.lines.size(), c.linesBefore);
  for (const std::string& line : o.lines)
    EXPECT_EQ(line.find("自己テスト"), std::string::npos) << line;
  std::vector<std::string> expectedRemoved;
  for (const std::string& suffix : c.removed) expectedRemoved.push_back(kBase + suffix);
  EXPECT_EQ(o.removed, expectedRemoved);
  EXPECT_TRUE(o.leftFiles.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerWithoutAStore,
                         testing::Values(AbortCase{"", 19, {}}, AbortCase{".2", 41, {""}},
                                         AbortCase{".3", 49, {".2", ""}}));

}  // namespace
}  // namespace kr::SelfTest
