// The built application with 20,000 desktop entries installed, some of
// them of the largest size read, and two of them listed in whileApps, on
// private buses: the reads of the tray item and the menu's openings are
// answered at once all along, the listed applications appear in the menu,
// and one installed while it runs appears without a restart.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 20'000;
// One in ten is padded to the 64 KiB that is read of an entry.
constexpr int kLargeEvery = 10;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CatalogueE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    for (MockService* m : {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m->ready()) << m->name() << " did not start";
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data) << "the harness sets XDG_DATA_HOME";
    apps_ = fs::path(data) / "applications";
    fs::remove_all(apps_);
    fs::create_directories(apps_);
    const std::string padding = "X-Padding=" + std::string(64 * 1024, 'p') + "\n";
    for (int i = 0; i < kEntries; ++i) {
      std::ofstream out(apps_ / ("org.example.App" + std::to_string(i) + ".desktop"));
      out << "[Desktop Entry]\nType=Application\nName=App " << i << "\nExec=kr-app-" << i
          << " %U\n";
      if (i % kLargeEvery == 0) out << padding;
    }
    fs::remove_all(settingsFile().parent_path());
    writeSettings(
        {{"startAtLaunch", "false"}, {"whileApps", "org.example.App19999,org.example.Late"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    // A read that the tray leaves unanswered fails here rather than in 25 s.
    ASSERT_GE(sd_bus_set_method_call_timeout(bus_.get(), 10'000'000), 0);
    host_ = std::make_unique<TrayHost>(bus_.get());
  }

  void TearDown() override {
    if (app_) app_->process().stop();
    std::error_code ec;
    fs::remove_all(apps_, ec);
  }

  // The menu as it opens, timed.
  std::optional<MenuRow> open() {
    const auto asked = Clock::now();
    std::optional<MenuRow> menu = host_->layout();
    slowestMenu_ = std::max(slowestMenu_, Clock::now() - asked);
    return menu;
  }

  // The labels of 設定 → 自動で開始 when the menu opens.
  std::vector<std::string> autoStartRows() {
    const std::optional<MenuRow> menu = open();
    const MenuRow* rows = menu ? menu->at({"設定", "自動で開始"}) : nullptr;
    return rows ? rows->labels() : std::vector<std::string>{};
  }

  bool hasRow(const std::string& label) {
    const std::vector<std::string> rows = autoStartRows();
    return std::find(rows.begin(), rows.end(), label) != rows.end();
  }

  fs::path apps_;
  std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RunningApp> app_;
  Clock::duration slowestMenu_{};
};

TEST_F(CatalogueE2E, TwentyThousandEntriesNeverHoldTheTrayUp) {
  app_ = std::make_unique<RunningApp>();
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  // The first reads, while the entries are read for the list.
  Clock::duration slowestRead{};
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    const auto asked = Clock::now();
    const std::string text = stringProperty(bus_.get(), "Text");
    slowestRead = std::max(slowestRead, Clock::now() - asked);
    ASSERT_EQ(text, "眠れる");
  }
  EXPECT_LT(slowestRead, kAnswerBound)
      << "a read of the tray item took " << seconds(slowestRead) << " s";

  ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout))
      << "no tray item was registered";
  ASSERT_TRUE(eventually([&] { return hasRow("App 19999"); }))
      << "the listed application is not in the menu";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(hasRow("App 19999"));
  EXPECT_FALSE(hasRow("Late")) << "not installed yet";

  // Installed while the tray runs: the folder's watch takes it up.
  std::ofstream(apps_ / "org.example.Late.desktop")
      << "[Desktop Entry]\nType=Application\nName=Late\nExec=kr-late\n";
  EXPECT_TRUE(eventually([&] { return hasRow("Late"); })) << "the new entry went unseen";
  EXPECT_LT(slowestMenu_, kAnswerBound)
      << "an opening of the menu took " << seconds(slowestMenu_) << " s";
}

}  // namespace
}  // namespace kr::test
