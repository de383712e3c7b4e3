// The built application with the full-screen, media and application
// settings on, on private buses and Xvfb: a full-screen window, a playing
// player or a listed application that runs keeps the machine awake with an
// automatic session, told by the texts only.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/sources/window_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

class SourcesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok()) << "no X server";
    wm_.activate(0);
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    // A panel's watcher, so that the item is in a tray as on a desktop.
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    for (MockService* m : {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m->ready()) << m->name() << " did not start";
    std::filesystem::remove_all(settingsFile().parent_path());
    installPlayer();
    writeSettings({{"startAtLaunch", "false"},
                   {"whileFullscreen", "true"},
                   {"whileMedia", "true"},
                   {"whileApps", "org.example.Player"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  bool shows(const std::string& text) {
    std::string shown;
    const bool ok =
        eventually([&] { return (shown = stringProperty(bus_.get(), "Text")) == text; });
    EXPECT_TRUE(ok) << "shows " << shown << " instead of " << text;
    return ok;
  }

  // A desktop entry whose program is a copy of sleep, in the harness's
  // private data folder.
  void installPlayer() {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data) << "the harness sets XDG_DATA_HOME";
    const std::filesystem::path root(data);
    std::filesystem::create_directories(root / "applications");
    std::filesystem::create_directories(root / "bin");
    program_ = root / "bin" / "krplayer";
    std::filesystem::copy_file("/bin/sleep", program_,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(root / "applications" / "org.example.Player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Player\nName[ja]=プレーヤー\nExec="
        << program_.string() << " %U\n";
  }

  std::size_t posted() {
    const auto shown = postedNotifications(notifications_->bus());
    return shown ? shown->size() : 1000;
  }

  std::filesystem::path program_;
  WindowManager wm_;
  std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(SourcesE2E, AFlickeringFullScreenWindowAndAPlayerKeepAwakeQuietly) {
  ASSERT_TRUE(shows("眠れる"));
  const std::size_t before = posted();
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  wm_.setFullscreen(video, true);
  wm_.setFullscreen(other, false);
  // Entered and left ten times in a moment, ending full screen.
  for (int i = 0; i < 10; ++i) {
    wm_.activate(video);
    wm_.activate(other);
  }
  wm_.activate(video);
  ASSERT_TRUE(shows("起きている・画面も（自動：全画面）"));
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "全画面");
  wm_.setFullscreen(video, false);
  ASSERT_TRUE(shows("眠れる"));

  ChildProcess player({"/usr/bin/python3",
                       std::string(KR_SOURCE_DIR) + "/tests/mocks/mpris_player.py", "music",
                       "--playing"});
  ASSERT_TRUE(shows("起きている・画面も（自動：再生中）"));
  player.stop();
  ASSERT_TRUE(shows("眠れる"));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

TEST_F(SourcesE2E, AListedApplicationKeepsAwakeWhileItsProgramRuns) {
  ASSERT_TRUE(shows("眠れる"));
  const std::size_t before = posted();
  {
    // Seen by the periodic check, the next after it started.
    ChildProcess player({program_.string(), "600"});
    ASSERT_TRUE(eventually(
        [&] {
          return stringProperty(bus_.get(), "Text") == "起きている・画面も（自動：プレーヤー）";
        },
        std::chrono::seconds(30)))
        << stringProperty(bus_.get(), "Text");
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "プレーヤー");
    // Two copies: the application ends with the last.
    ChildProcess second({program_.string(), "600"});
    const std::filesystem::path exe = "/proc/" + std::to_string(second.pid()) + "/exe";
    ASSERT_TRUE(eventually([&] {
      std::error_code e;
      return std::filesystem::read_symlink(exe, e) == program_;
    }));
    player.stop();
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "プレーヤー");
  }
  // Its end is seen at once, through the process descriptors.
  ASSERT_TRUE(shows("眠れる"));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

}  // namespace
}  // namespace kr::test
