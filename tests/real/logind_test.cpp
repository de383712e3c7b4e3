// The real systemd-logind on the harness's private "system" bus, against
// the built application on a session bus where no desktop service offers to
// keep anything awake: while a session runs, logind lists the application's
// "sleep" and "idle" block locks beside its "sleep" delay lock; a stop ends
// the block locks while the delay lock stays as long as the application
// runs; its death ends them all.
//
// logind keeps its state in /run/systemd (inhibitor files and fifos, seats):
// the test runs as root, one at a time (ctest's run_systemd lock), and puts
// /run/systemd back as it found it.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/real/hold_client.h"
#include "tests/support/bus_names.h"
#include "tests/support/real_service.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

constexpr const char* kLogindBinary = "/usr/lib/systemd/systemd-logind";
constexpr const char* kLogindName = "org.freedesktop.login1";
const fs::path kRunSystemd = "/run/systemd";
// Keeps the test's logind off the machine's consoles.
const fs::path kConfig = kRunSystemd / "logind.conf.d" / "50-kavunaruro-test.conf";

// One entry of logind's ListInhibitors, without the uid.
struct Lock {
  std::string what, who, why, mode;
  std::uint32_t pid = 0;
  bool operator==(const Lock&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lock& l) {
  return os << "{" << l.what << ", " << l.who << ", " << l.why << ", " << l.mode << ", " << l.pid
            << "}";
}

std::optional<std::vector<Lock>> listInhibitors(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kLogindName, "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", error.get(), &reply,
                         "") < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") < 0) return std::nullopt;
  std::vector<Lock> out;
  for (;;) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    std::uint32_t uid = 0, pid = 0;
    const int r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    out.push_back({what, who, why, mode, pid});
  }
  return out;
}

bool logindRunsOnThisMachine() {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "systemd-logind") return true;
  }
  return false;
}

// What a folder held: every path below it, with each regular file's content.
// restore() removes what was added and puts back the files that changed or
// went.
class FolderSnapshot {
 public:
  explicit FolderSnapshot(fs::path root) : root_(std::move(root)) {
    existed_ = fs::exists(root_);
    if (!existed_) return;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      std::optional<std::string> content;
      if (entry.is_regular_file() && !entry.is_symlink()) content = read(entry.path());
      paths_.emplace(entry.path(), std::move(content));
    }
  }

  void restore() const {
    std::error_code ignored;
    if (!existed_) {
      fs::remove_all(root_, ignored);
      return;
    }
    std::vector<fs::path> added;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
      if (!paths_.contains(entry.path())) added.push_back(entry.path());
    // A removed folder takes what it holds along.
    for (const fs::path& p : added) fs::remove_all(p, ignored);
    for (const auto& [path, content] : paths_) {
      if (!content || (fs::exists(path, ignored) && read(path) == *content)) continue;
      fs::create_directories(path.parent_path(), ignored);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *content;
    }
  }

 private:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  bool existed_ = false;
  std::map<fs::path, std::optional<std::string>> paths_;
};

class RealLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the logind tests were skipped because they need root: systemd-logind "
                      "keeps its state in /run/systemd";
    if (!installed(kLogindBinary))
      GTEST_SKIP() << kLogindBinary << " is not installed (scripts/deps.sh installs it)";
    // A second logind would overwrite the machine's own state.
    if (sd_booted() > 0 || logindRunsOnThisMachine())
      GTEST_SKIP() << "the logind tests were skipped: this machine runs its own logind";
    snapshot_ = std::make_unique<FolderSnapshot>(kRunSystemd);
    fs::create_directories(kConfig.parent_path());
    std::ofstream(kConfig) << "[Login]\nNAutoVTs=0\nReserveVT=0\n";

    system_ = openSystemBus();
    session_ = openSessionBus();
    ASSERT_TRUE(system_ && session_);
    logind_ =
        std::make_unique<RealService>("systemd-logind", std::vector<std::string>{kLogindBinary});
    ASSERT_TRUE(waitForBusName(system_.get(), kLogindName, kAppTimeout))
        << "systemd-logind did not come up:\n"
        << logind_->log();
    ASSERT_EQ(listInhibitors(system_.get()), std::vector<Lock>{});

    writeSettings({{"startAtLaunch", "false"}, {"display", "true"}});
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(session_.get())) << "the application did not start";
    pid_ = static_cast<std::uint32_t>(app_->pid());
  }

  void TearDown() override {
    app_.reset();
    logind_.reset();
    if (snapshot_) snapshot_->restore();
  }

  // The locks that logind lists for the application.
  std::vector<Lock> ours() {
    std::vector<Lock> out;
    if (auto all = listInhibitors(system_.get()))
      for (const Lock& l : *all)
        if (l.pid == pid_) out.push_back(l);
    return out;
  }

  Lock delayLock() const {
    return {"sleep", "KavunaRuro", "Notes the time before the machine sleeps", "delay", pid_};
  }
  Lock systemKept() const { return {"sleep", "KavunaRuro", "起きている", "block", pid_}; }
  Lock displayKept() const { return {"idle", "KavunaRuro", "画面も起きている", "block", pid_}; }

  // Waits until logind lists exactly `expected` for the application.
  void expectLocks(const std::vector<Lock>& expected,
                   std::chrono::milliseconds timeout = kAppTimeout) {
    std::vector<Lock> listed;
    EXPECT_TRUE(eventually(
        [&] {
          listed = ours();
          return ::testing::Matches(::testing::UnorderedElementsAreArray(expected))(listed);
        },
        timeout))
        << "listed: " << ::testing::PrintToString(listed)
        << "\nexpected: " << ::testing::PrintToString(expected);
  }

  void start() {
    const CommandResult r = runCommand({"--start"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::unique_ptr<FolderSnapshot> snapshot_;
  Bus system_, session_;
  std::unique_ptr<RealService> logind_;
  std::unique_ptr<RunningApp> app_;
  std::uint32_t pid_ = 0;
};

TEST_F(RealLogind, BlockLocksLastWhileASessionRunsTheDelayLockWhileTheApplicationRuns) {
  expectLocks({delayLock()});
  start();
  expectLocks({systemKept(), displayKept(), delayLock()});
  EXPECT_EQ(stringProperty(session_.get(), "Look"), "display");

  const CommandResult stop = runCommand({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  expectLocks({delayLock()});
  EXPECT_EQ(stringProperty(session_.get(), "Look"), "asleep");
}

TEST_F(RealLogind, TheApplicationsDeathEndsAllItsLocks) {
  start();
  expectLocks({systemKept(), displayKept(), delayLock()});

  ASSERT_TRUE(app_->process().kill(SIGKILL));
  ASSERT_TRUE(app_->process().wait(std::chrono::seconds(10)));
  expectLocks({}, std::chrono::seconds(1));
  EXPECT_EQ(listInhibitors(system_.get()), std::vector<Lock>{}) << "no lock of anyone is left";
}

// Another program's block locks on sleep and idle are what --others lists;
// its delay lock and its key lock keep nothing awake, and the application's
// own locks are never listed.
TEST_F(RealLogind, OthersListsAClientsBlockLocksAndNeverTheApplications) {
  start();
  expectLocks({systemKept(), displayKept(), delayLock()});

  HoldClient client("logind",
                    "m = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                    "kept = [m.Inhibit(what, who, why, mode,\n"
                    "                  dbus_interface='org.freedesktop.login1.Manager')\n"
                    "        for what, who, why, mode in [\n"
                    "            ('sleep', 'backup-tool', 'copying', 'block'),\n"
                    "            ('idle', 'player', 'watching', 'block'),\n"
                    "            ('sleep', 'updater', 'saving', 'delay'),\n"
                    "            ('handle-power-key', 'kiosk', 'own key', 'block')]]\n");
  ASSERT_TRUE(client.holding()) << client.output();
  bool matched = false;
  std::vector<std::string> listed = othersSoon(
      {"system\tbackup-tool\tcopying\tlogind", "display\tplayer\twatching\tlogind"}, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed) << "\nlogind lists: "
                       << ::testing::PrintToString(listInhibitors(system_.get()));
  const CommandResult json = runCommand({"--others", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            R"([{"kind":"system","program":"backup-tool","reason":"copying","service":"logind"},)"
            R"({"kind":"display","program":"player","reason":"watching","service":"logind"}])"
            "\n");

  client.stop();
  listed = othersSoon({}, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed);
}

// A desktop service takes logind locks for the clients it lists itself:
// those locks, found by the process behind the service's bus name, are not
// listed a second time. Nor are a running copy's, whoever asks.
TEST_F(RealLogind, OthersLeavesOutTheLocksADesktopServiceTakesForItsClients) {
  start();
  expectLocks({systemKept(), displayKept(), delayLock()});
  HoldClient service("service",
                     "name = dbus.service.BusName('org.freedesktop.PowerManagement', session)\n"
                     "m = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                     "kept = m.Inhibit('sleep', 'power manager', 'a client holds', 'block',\n"
                     "                 dbus_interface='org.freedesktop.login1.Manager')\n");
  ASSERT_TRUE(service.holding()) << service.output();
  HoldClient client("logind",
                    "m = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                    "kept = m.Inhibit('sleep', 'backup-tool', 'copying', 'block',\n"
                    "                 dbus_interface='org.freedesktop.login1.Manager')\n");
  ASSERT_TRUE(client.holding()) << client.output();
  bool matched = false;
  const std::vector<std::string> listed =
      othersSoon({"system\tbackup-tool\tcopying\tlogind"}, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed) << "\nlogind lists: "
                       << ::testing::PrintToString(listInhibitors(system_.get()));
}

}  // namespace
}  // namespace kr::test
