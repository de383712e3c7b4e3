// The self-test run by the built executable on private buses, with the
// desktop's assertion services played by dbusmock doubles.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/selftest/executable.h"
#include "tests/selftest/labels.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInformationStart = "・この Mac の電源：電池で動作=";

bool isInformationLine(const std::string& line) {
  if (line.rfind(kInformationStart, 0) != 0) return false;
  const std::string rest = line.substr(kInformationStart.size());
  const auto space = rest.find(" 残り=");
  if (space == std::string::npos) return false;
  const std::string onBattery = rest.substr(0, space);
  const std::string left = rest.substr(space + std::string(" 残り=").size());
  if (onBattery != "true" && onBattery != "false") return false;
  if (left == "なし") return true;
  return left.size() >= 2 && left.back() == '%' &&
         left.find_first_not_of("0123456789") == left.size() - 1;
}

// The mark of the check line for label ("✓" or "✗"), or "" when the line is
// not that check's: "<mark> <label>" or "<mark> <label>（<detail>）".
std::string markOf(const std::string& line, std::string_view label) {
  for (const std::string mark : {"✓", "✗"}) {
    const std::string head = mark + " " + std::string(label);
    if (line == head) return mark;
    if (line.rfind(head + "（", 0) == 0 && line.ends_with("）")) return mark;
  }
  return "";
}

// The output's check lines, by check number from 0, skipping the information
// line after the 16th; every line is checked to be the expected check's.
std::vector<std::string> marks(const std::vector<std::string>& got) {
  std::vector<std::string> out;
  std::size_t row = 0;
  for (std::size_t i = 0; i < kCheckLabels.size() && row < got.size(); ++i, ++row) {
    if (i == 16) {
      EXPECT_TRUE(isInformationLine(got[row])) << got[row];
      ++row;
    }
    out.push_back(markOf(got[row], kCheckLabels[i]));
    EXPECT_NE(out.back(), "") << "check " << i + 1 << " expected, got: " << got[row];
  }
  return out;
}

struct Desktop {
  const char* what;
  // {bus name, template file in tests/mocks, on the system bus}
  struct Service {
    const char* name;
    const char* file;
    bool system;
  };
  std::vector<Service> services;
};

class SelfTestRun : public testing::Test {
 protected:
  void SetUp() override {
    storeDir_ = fs::path(testDir()) / "config" / "kavunaruro";
    fs::create_directories(storeDir_);
    // The user's own settings, which the run must leave alone.
    userFile_ = storeDir_ / "org.kavunaruro.KavunaRuro.conf";
    std::ofstream(userFile_, std::ios::binary)
        << "display=false\nbatteryLimit=25\nstatTotal=1234.5\n";
    userBytes_ = readWhole(userFile_);
  }

  void start(const Desktop& desktop) {
    for (const auto& s : desktop.services) {
      mocks_.push_back(std::make_unique<MockService>(
          s.name, mockTemplate(s.file),
          s.system ? MockService::Bus::system : MockService::Bus::session));
      ASSERT_TRUE(mocks_.back()->ready()) << s.name;
    }
  }

  // Nothing of the run is left beside the user's own file, which is unchanged.
  void expectStoresUntouched() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(storeDir_))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"org.kavunaruro.KavunaRuro.conf"});
    EXPECT_EQ(readWhole(userFile_), userBytes_);
  }

  fs::path storeDir_;
  fs::path userFile_;
  std::string userBytes_;
  std::vector<std::unique_ptr<MockService>> mocks_;
};

class SelfTestOnDesktop : public SelfTestRun, public testing::WithParamInterface<Desktop> {};

TEST_P(SelfTestOnDesktop, AllChecksPassInOrderAndNothingIsLeftBehind) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  const Finished run = runKavunaruro({"--selftest"});

  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 63u) << run.out;
  const std::vector<std::string> marked = marks(got);
  for (std::size_t i = 0; i < marked.size(); ++i)
    EXPECT_EQ(marked[i], "✓") << "check " << i + 1 << "\n" << run.out;
  EXPECT_EQ(got.back(), "自己テスト OK");
  expectStoresUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SelfTestOnDesktop,
    testing::Values(Desktop{"logind and a screensaver",
                            {{"org.freedesktop.login1", "logind.py", true},
                             {"org.freedesktop.ScreenSaver", "screensaver.py", false}}},
                    Desktop{"GNOME",
                            {{"org.gnome.SessionManager", "gnome_session.py", false},
                             {"org.freedesktop.ScreenSaver", "screensaver.py", false}}},
                    Desktop{"logind alone", {{"org.freedesktop.login1", "logind.py", true}}}),
    [](const testing::TestParamInfo<Desktop>& param) {
      std::string name;
      for (char ch : std::string(param.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(SelfTestRun, AReportThatCannotBeWrittenIsAFailure) {
  // Every check passes here; only the report is lost.
  ASSERT_NO_FATAL_FAILURE(start({"logind", {{"org.freedesktop.login1", "logind.py", true}}}));
  const Finished run = runKavunaruro({"--selftest"}, {}, "/dev/full");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> said = lines(run.err);
  ASSERT_EQ(said.size(), 1u) << run.err;
  EXPECT_TRUE(said[0].starts_with("kavunaruro: ")) << said[0];
  expectStoresUntouched();
}

TEST_F(SelfTestRun, WithoutAnAssertionServiceTheAssertionChecksFail) {
  const Finished run = runKavunaruro({"--selftest"});

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 63u) << run.out;
  const std::vector<std::string> marked = marks(got);
  ASSERT_EQ(marked.size(), kCheckLabels.size());
  // Taking assertions (21, 23) and taking them again (55) cannot succeed.
  for (std::size_t number : {21u, 23u, 55u})
    EXPECT_EQ(marked[number - 1], "✗") << "check " << number << "\n" << run.out;
  // What needs no assertion still passes.
  for (std::size_t number : {1u, 4u, 9u, 16u, 17u, 18u, 19u, 58u, 59u, 60u, 61u})
    EXPECT_EQ(marked[number - 1], "✓") << "check " << number << "\n" << run.out;
  EXPECT_EQ(got.back(), "自己テスト ✗ あり");
  expectStoresUntouched();
}

}  // namespace
}  // namespace kr::test
