// The built application started where no panel shows status icons: it says
// so once, after its wait, and gets into a panel that comes later at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

using namespace std::chrono_literals;

namespace kr::test {
namespace {

// The application waits 10 s for a watcher; a slow machine may add some.
constexpr auto kNoticeTimeout = std::chrono::seconds(30);

class NoTrayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    gnome_ = startDouble(kGnomeSession);
    ASSERT_TRUE(notifications_->ready());
    ASSERT_TRUE(gnome_ && gnome_->ready());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    host_ = std::make_unique<TrayHost>(bus_.get());
    // Without a display the hot key would have its own notice to tell.
    std::filesystem::remove_all(settingsFile().parent_path());
    writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  }
  void TearDown() override {
    if (app_) app_->process().stop();
  }

  void startWatcher() {
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    ASSERT_TRUE(watcher_->ready());
  }

  // The notices about the tray; others (a rival seen at launch) may come too.
  std::vector<Posted> posted() {
    std::vector<Posted> about;
    for (Posted& p : postedNotifications(notifications_->bus()).value_or(std::vector<Posted>{}))
      if (p.summary == "状態アイコンを出せません") about.push_back(std::move(p));
    return about;
  }

  static bool namesWhatToDo(const Posted& p) {
    return p.body.find("gnome-shell-extension-appindicator") != std::string::npos &&
           p.body.find("kavunaruro --toggle") != std::string::npos;
  }

  std::unique_ptr<MockService> notifications_, gnome_, watcher_;
  Bus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(NoTrayE2E, WithoutAWatcherItSaysSoOnceAndRegistersWithOneThatComesLater) {
  const auto started = std::chrono::steady_clock::now();
  app_ = std::make_unique<RunningApp>();
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
  ASSERT_TRUE(eventually([&] { return !posted().empty(); }, kNoticeTimeout))
      << "nothing was said about the missing tray";
  const auto waited = std::chrono::steady_clock::now() - started;
  std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(namesWhatToDo(shown[0])) << shown[0].body;
  EXPECT_GE(waited, 9s) << "told before the wait for a panel was over";

  // A panel that starts later gets the item without a restart.
  const std::string unique = RunningApp::owner(bus_.get());
  startWatcher();
  EXPECT_TRUE(host_->findItem(unique, kAppTimeout)) << "not registered with the new watcher";
  // And again when it restarts, still without a second notice.
  ASSERT_TRUE(watcher_->restart());
  EXPECT_TRUE(host_->findItem(unique, kAppTimeout)) << "not registered after the restart";
  EXPECT_EQ(posted().size(), 1u);
}

TEST_F(NoTrayE2E, AWatcherWithinTheWaitEndsItWithoutANotice) {
  app_ = std::make_unique<RunningApp>();
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
  startWatcher();
  ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout));
  // Past the end of the wait, with room for a slow machine: still nothing.
  EXPECT_FALSE(eventually([&] { return !posted().empty(); }, 15s));
}

}  // namespace
}  // namespace kr::test
