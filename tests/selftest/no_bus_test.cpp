// The self-test where neither a session bus nor a system bus can be reached,
// and the control flags where the session bus takes the connection but never
// answers.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/fd.h"
#include "tests/selftest/executable.h"
#include "tests/support/child_process.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

TEST(SelfTestWithoutBuses, FailsWithoutCrashingAndCleansUp) {
  // Addresses that lead nowhere, so that no bus of the machine is found.
  const std::string nowhere = "unix:path=" + testDir() + "/no-such-bus";
  // The self-test wins over an export flag given before it.
  const fs::path icons = fs::path(testDir()) / "icons";
  const Finished run =
      runKavunaruro({"--icons", icons.string(), "--selftest"},
                    {"DBUS_SESSION_BUS_ADDRESS=" + nowhere, "DBUS_SYSTEM_BUS_ADDRESS=" + nowhere});

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 63u) << run.out;
  EXPECT_EQ(got.back(), "自己テスト ✗ あり");
  // A check that needs the desktop's assertion services fails without a bus.
  EXPECT_EQ(got[21].rfind("✗ 開始で本体と画面の宣言が出る", 0), 0u) << got[21];

  EXPECT_FALSE(fs::exists(icons));

  const fs::path stores = fs::path(testDir()) / "config" / "kavunaruro";
  if (fs::exists(stores)) {
    EXPECT_TRUE(fs::is_empty(stores));
  }
}

// A Unix socket listening at `path`; empty when it cannot be made.
Fd listeningSocket(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fd || path.size() >= sizeof address.sun_path) return Fd();
  path.copy(address.sun_path, path.size());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return Fd();
  return fd;
}

// True once something accepts connections at `path`.
bool accepts(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fd || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The commands must give up on their own within their 5 s; far longer than
// that counts as hung.
constexpr std::chrono::seconds kHung{20};

void expectGivesUp(const std::string& address) {
  for (const std::string flag : {"--status", "--stop"}) {
    const Finished run = runKavunaruro({flag}, {"DBUS_SESSION_BUS_ADDRESS=" + address}, {}, kHung);
    ASSERT_TRUE(run.status) << flag << " still waited after " << kHung.count() << " s";
    EXPECT_EQ(*run.status, 1) << flag;
    EXPECT_EQ(run.err, "kavunaruro: the session bus does not answer\n") << flag;
    EXPECT_EQ(run.out, "") << flag;
  }
}

TEST(ControlWithASilentBus, ASocketThatNeverSpeaks) {
  // The kernel takes the connections; nobody ever reads or writes on them.
  const std::string path = testDir() + "/silent-bus.sock";
  fs::remove(path);
  const Fd listening = listeningSocket(path);
  ASSERT_TRUE(listening) << path;
  expectGivesUp("unix:path=" + path);
}

// --others asks the buses' services itself: without either bus it has no
// one to ask, and buses that take the connection but never speak hold it
// no longer than the other commands.
TEST(OthersWithoutBuses, ExitsWithOneAndSaysWhy) {
  const std::string nowhere = "unix:path=" + testDir() + "/no-such-bus";
  const std::string path = testDir() + "/silent-others.sock";
  fs::remove(path);
  const Fd listening = listeningSocket(path);
  ASSERT_TRUE(listening) << path;
  const std::string silent = "unix:path=" + path;
  for (const std::string& address : {nowhere, silent}) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args{"--others"};
      if (json) args.emplace_back("--json");
      const Finished run = runKavunaruro(
          args, {"DBUS_SESSION_BUS_ADDRESS=" + address, "DBUS_SYSTEM_BUS_ADDRESS=" + address}, {},
          kHung);
      ASSERT_TRUE(run.status) << address << " still waited after " << kHung.count() << " s";
      EXPECT_EQ(*run.status, 1) << address;
      EXPECT_EQ(run.err, "kavunaruro: neither the session bus nor the system bus can be reached\n")
          << address;
      EXPECT_EQ(run.out, "") << address;
    }
  }
}

class ControlWithAStoppedBus : public ::testing::Test {
 protected:
  void TearDown() override { daemon_.kill(SIGCONT); }

  ChildProcess daemon_;
};

TEST_F(ControlWithAStoppedBus, ADaemonThatWasStopped) {
  const std::string path = testDir() + "/stopped-bus.sock";
  fs::remove(path);
  daemon_ = ChildProcess({"dbus-daemon",
                          std::string("--config-file=") + KR_SOURCE_DIR + "/tests/harness/bus.conf",
                          "--address=unix:path=" + path, "--nofork", "--nopidfile"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(path) && std::chrono::steady_clock::now() < until) ::usleep(20'000);
  ASSERT_TRUE(accepts(path)) << "the bus daemon did not start";
  ASSERT_TRUE(daemon_.kill(SIGSTOP));
  expectGivesUp("unix:path=" + path);
}

}  // namespace
}  // namespace kr::test
