// The self-test where neither a session bus nor a system bus can be reached.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/selftest/executable.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

TEST(SelfTestWithoutBuses, FailsWithoutCrashingAndCleansUp) {
  // Addresses that lead nowhere, so that no bus of the machine is found.
  const std::string nowhere = "unix:path=" + testDir() + "/no-such-bus";
  // The self-test wins over an export flag given before it.
  const fs::path icons = fs::path(testDir()) / "icons";
  const Finished run = runKavunaruro(
      {"--icons", icons.string(), "--selftest"},
      {"DBUS_SESSION_BUS_ADDRESS=" + nowhere, "DBUS_SYSTEM_BUS_ADDRESS=" + nowhere});

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 63u) << run.out;
  EXPECT_EQ(got.back(), "自己テスト ✗ あり");
  // Check 21, after the information line.
  EXPECT_EQ(got[21].rfind("✗ 開始で本体と画面の宣言が出る", 0), 0u) << got[21];

  EXPECT_FALSE(fs::exists(icons));

  const fs::path stores = fs::path(testDir()) / "config" / "kavunaruro";
  if (fs::exists(stores)) {
    EXPECT_TRUE(fs::is_empty(stores));
  }
}

}  // namespace
}  // namespace kr::test
