// The built application with the schedule, remote login and network
// settings on, on private buses: a remote session that the logind double
// opens, traffic between the two ends of a veth pair in a network namespace
// of the application's own, and `kavunaruro --schedule` taken up by the
// running copy. Each keeps the machine awake with an automatic session, told
// by the texts only.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

// A periodic check every 10 s, 3 s late at most.
constexpr std::chrono::seconds kCheck{13};

class MeasuredSourcesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    logind_ = startDouble(kLogind);
    for (MockService* m : {notifications_.get(), gnome_.get(), screensaver_.get(), logind_.get()})
      ASSERT_TRUE(m->ready()) << m->name() << " did not start";
    fs::remove_all(settingsFile().parent_path());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  void start(std::unique_ptr<RunningApp> app) {
    app_ = std::move(app);
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  bool showsWithin(const std::string& text, std::chrono::milliseconds timeout = kAppTimeout) {
    std::string shown;
    const bool ok =
        eventually([&] { return (shown = stringProperty(bus_.get(), "Text")) == text; }, timeout);
    EXPECT_TRUE(ok) << "shows " << shown << " instead of " << text;
    return ok;
  }

  // Opens a session in the logind double, as a login does; its path.
  void openSession(const char* id, bool remote, const char* state) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(logind_->bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "OpenSession", &error, &reply, "susbs", id,
                           1000u, "alice", static_cast<int>(remote), state);
    EXPECT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }

  void closeSession(const char* id) {
    sd_bus_error error{};
    const int r =
        sd_bus_call_method(logind_->bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "CloseSession", &error, nullptr, "s", id);
    EXPECT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  std::size_t posted() {
    const auto shown = postedNotifications(notifications_->bus());
    return shown ? shown->size() : 1000;
  }

  std::unique_ptr<MockService> notifications_, gnome_, screensaver_, logind_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(MeasuredSourcesE2E, ARemoteLoginKeepsAwakeUntilItsSessionIsRemoved) {
  // One remote session before the launch: the listing finds it.
  openSession("c1", true, "active");
  writeSettings({{"startAtLaunch", "false"}, {"display", "false"}, {"whileRemote", "true"}});
  start(std::make_unique<RunningApp>());
  ASSERT_TRUE(showsWithin("起きている（自動：遠隔ログイン）"));
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "遠隔ログイン");
  const std::size_t before = posted();
  closeSession("c1");
  ASSERT_TRUE(showsWithin("眠れる"));

  // A local session and a remote one that is closing keep nothing awake:
  // the remote session opened after them starts the session, and its
  // removal ends it while both are still listed.
  openSession("c2", false, "active");
  openSession("c3", true, "closing");
  openSession("c4", true, "online");
  ASSERT_TRUE(showsWithin("起きている（自動：遠隔ログイン）"));
  closeSession("c4");
  ASSERT_TRUE(showsWithin("眠れる"));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";

  // A logind that restarts takes its sessions with it, and the new one is
  // followed.
  openSession("c5", true, "active");
  ASSERT_TRUE(showsWithin("起きている（自動：遠隔ログイン）"));
  ASSERT_TRUE(logind_->restart()) << "logind did not come back";
  ASSERT_TRUE(showsWithin("眠れる"));
  openSession("c6", true, "active");
  ASSERT_TRUE(showsWithin("起きている（自動：遠隔ログイン）"));
}

TEST_F(MeasuredSourcesE2E, TheScheduleCommandIsTakenUpByTheRunningCopy) {
  writeSettings({{"startAtLaunch", "false"}, {"display", "false"}});
  start(std::make_unique<RunningApp>());
  ASSERT_TRUE(showsWithin("眠れる"));

  const CommandResult bad = runCommand({"--schedule", "mon-fri 9:00-18:00; someday 1:00-2:00"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("\"someday\""), std::string::npos) << bad.err;
  EXPECT_FALSE(storedSettings().contains("schedule")) << "a bad text was stored";
  EXPECT_FALSE(storedSettings().contains("whileSchedule"));

  const CommandResult good = runCommand({"--schedule", "daily 0:00-24:00"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(storedSettings()["schedule"], "daily 0:00-24:00");
  EXPECT_EQ(storedSettings()["whileSchedule"], "true");
  ASSERT_TRUE(showsWithin("起きている（自動：予定）", kAppTimeout + kCheck));

  const CommandResult off = runCommand({"--schedule", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  ASSERT_TRUE(showsWithin("眠れる", kAppTimeout + kCheck));
  EXPECT_EQ(storedSettings()["schedule"], "daily 0:00-24:00") << "off forgot the text";
  EXPECT_EQ(storedSettings()["whileSchedule"], "false");
}

bool canMakeNetworks() {
  if (::geteuid() != 0) return false;
  ChildProcess probe({"unshare", "--net", "/bin/sh", "-c",
                      "ip link add va type veth peer name vb && ip link set va up"});
  return probe.wait(std::chrono::seconds(10)) == 0;
}

TEST_F(MeasuredSourcesE2E, TrafficKeepsAwakeAndItsEndEndsItAfterSixChecks) {
  if (!canMakeNetworks()) GTEST_SKIP() << "needs root, unshare --net and veth links";
  writeSettings({{"startAtLaunch", "false"}, {"display", "false"}, {"whileNetwork", "true"}});
  // The application in a network namespace of its own, whose only links
  // are loopback and the two ends of a veth pair.
  start(std::make_unique<RunningApp>(RunningApp::startedAs(
      {"unshare", "--net", "/bin/sh", "-c",
       "ip link add va type veth peer name vb && ip link set va up && ip link set vb up && "
       "exec \"$0\"",
       KR_EXECUTABLE})));
  ASSERT_TRUE(showsWithin("眠れる"));
  // About 1 MB/s of raw frames out of one end into the other, from inside
  // the application's namespace; nothing else crosses them.
  const fs::path flag = testDir() / "sending";
  { std::ofstream(flag) << "1"; }
  ChildProcess sender(
      {"nsenter", "--net=/proc/" + std::to_string(app_->pid()) + "/ns/net", "/usr/bin/python3",
       "-c",
       "import os, socket, sys, time\n"
       "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
       "s.bind(('va', 0))\n"
       "frame = b'\\xff' * 6 + b'\\x02\\x00\\x00\\x00\\x00\\x01' + b'\\x88\\xb5' + b'k' * 986\n"
       "while os.path.exists(sys.argv[1]):\n"
       "    for _ in range(100):\n"
       "        s.send(frame)\n"
       "    time.sleep(0.1)\n",
       flag.string()});
  // The first check only reads; two above start it.
  ASSERT_TRUE(showsWithin("起きている（自動：通信中）", 4 * kCheck));
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "通信中");
  fs::remove(flag);
  ASSERT_TRUE(sender.wait(std::chrono::seconds(10)).has_value());
  // Five quiet checks leave it running; the sixth ends it.
  EXPECT_FALSE(eventually([&] { return stringProperty(bus_.get(), "Text") == "眠れる"; },
                          std::chrono::seconds(45)))
      << "a pause of under six checks ended it";
  ASSERT_TRUE(showsWithin("眠れる", 5 * kCheck));
}

}  // namespace
}  // namespace kr::test
