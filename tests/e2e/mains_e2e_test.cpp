// The built application with "電源につないでいる間" on, reading a power supply
// folder of the test's own: the application runs in a mount namespace of its
// own in which that folder stands over /sys/class/power_supply. Plugging in
// and out is a write to the charger's `online` file, seen at the next
// periodic check. Needs root (the mount); skipped otherwise.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

// A periodic check comes every 10 s (3 s late at most); two of them.
constexpr std::chrono::seconds kChecks{30};

void writeFile(const fs::path& file, const std::string& text) {
  // In place, as sysfs changes its values: the reader keeps the file open.
  std::ofstream(file, std::ios::in | std::ios::out | std::ios::trunc) << text << '\n';
}

bool canMount() {
  if (::geteuid() != 0) return false;
  ChildProcess probe({"unshare", "--mount", "--propagation", "private", "true"});
  return probe.wait(std::chrono::seconds(10)) == 0;
}

class MainsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canMount()) GTEST_SKIP() << "needs root and unshare --mount for a power supply folder";
    supplies_ = fs::path(std::getenv("KR_TEST_DIR")) / "power_supply";
    fs::create_directories(supplies_ / "AC");
    fs::create_directories(supplies_ / "BAT0");
    std::ofstream(supplies_ / "AC" / "type") << "Mains\n";
    std::ofstream(supplies_ / "AC" / "online") << "1\n";
    std::ofstream(supplies_ / "BAT0" / "type") << "Battery\n";
    std::ofstream(supplies_ / "BAT0" / "present") << "1\n";
    std::ofstream(supplies_ / "BAT0" / "capacity") << "80\n";

    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    // A panel's watcher, so that the item is in a tray as on a desktop.
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    for (MockService* m : {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m->ready()) << m->name() << " did not start";
    fs::remove_all(settingsFile().parent_path());
    writeSettings({{"startAtLaunch", "false"}, {"whilePower", "true"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    app_ = std::make_unique<RunningApp>(
        RunningApp::startedAs({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                               "mount --bind \"$0\" /sys/class/power_supply && exec \"$1\"",
                               supplies_.string(), KR_EXECUTABLE}));
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  bool showsWithin(const std::string& text, std::chrono::milliseconds timeout) {
    std::string shown;
    const bool ok =
        eventually([&] { return (shown = stringProperty(bus_.get(), "Text")) == text; }, timeout);
    EXPECT_TRUE(ok) << "shows " << shown << " instead of " << text;
    return ok;
  }

  void plug(bool in) { writeFile(supplies_ / "AC" / "online", in ? "1" : "0"); }

  std::size_t posted() {
    const auto shown = postedNotifications(notifications_->bus());
    return shown ? shown->size() : 1000;
  }

  fs::path supplies_;
  std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(MainsE2E, TheChargerKeepsAwakeUntilUnpluggedAndAHandStopHoldsUntilThen) {
  // On mains at launch: an automatic session at once.
  ASSERT_TRUE(showsWithin("起きている・画面も（自動：電源）", kAppTimeout));
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "電源");
  const std::size_t before = posted();

  plug(false);
  ASSERT_TRUE(showsWithin("眠れる", kChecks));
  plug(true);
  ASSERT_TRUE(showsWithin("起きている・画面も（自動：電源）", kChecks));

  // Stopped by hand while plugged in: checks on mains do not start it again.
  ChildProcess stop({KR_EXECUTABLE, "--stop"});
  ASSERT_EQ(stop.wait(std::chrono::seconds(10)), 0);
  ASSERT_TRUE(showsWithin("眠れる", kAppTimeout));
  EXPECT_FALSE(eventually([&] { return stringProperty(bus_.get(), "Text") != "眠れる"; },
                          std::chrono::seconds(14)))
      << "a check on mains started the session the user stopped";
  // Unplugged and plugged in again: the charger calls for it afresh.
  plug(false);
  ASSERT_TRUE(eventually([&] { return app_->process().running(); }));
  std::this_thread::sleep_for(kChecks / 2);  // one check sees it unplugged
  plug(true);
  ASSERT_TRUE(showsWithin("起きている・画面も（自動：電源）", kChecks));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

}  // namespace
}  // namespace kr::test
