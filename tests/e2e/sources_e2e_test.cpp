// The built application with the full-screen, media and application
// settings on, on private buses and Xvfb: a full-screen window, a playing
// player or a listed application that runs keeps the machine awake with an
// automatic session, told by the texts only.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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
#include "tests/support/x_client.h"

namespace kr::test {
namespace {

// Another X client that names one window active and then the other, as fast
// as the server takes it, on its own connection, until stopped; the last
// one named is `last`.
class ActiveWindowFlood {
 public:
  ActiveWindowFlood(xcb_window_t first, xcb_window_t last)
      : thread_([this, first, last] { run(first, last); }) {}
  ActiveWindowFlood(const ActiveWindowFlood&) = delete;
  ActiveWindowFlood& operator=(const ActiveWindowFlood&) = delete;
  ~ActiveWindowFlood() { stop(); }

  // Ends the flood once the last change is on the server; how many changes.
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return changes_;
  }

 private:
  void run(xcb_window_t first, xcb_window_t last) {
    int screen = 0;
    const XClient c = connectXClient(&screen);
    if (!c) return;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (; roots.rem > 0 && screen > 0; --screen) xcb_screen_next(&roots);
    const xcb_window_t root = roots.data->root;
    const std::string_view name = "_NET_ACTIVE_WINDOW";
    const XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c.get(), xcb_intern_atom(c.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    if (!atom) return;
    const xcb_window_t windows[] = {first, last};
    long n = 0;
    while (!stop_) {
      for (int i = 0; i < 1000; ++i, ++n)
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32,
                            1, &windows[n % 2]);
      xcb_flush(c.get());
    }
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1,
                        &last);
    const XcbPtr<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    changes_ = n + 1;
  }

  std::atomic<bool> stop_ = false;
  long changes_ = 0;
  std::thread thread_;
};

class SourcesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok()) << "no X server";
    wm_.activate(0);
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    for (MockService* m : {notifications_.get(), gnome_.get(), screensaver_.get()})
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
  std::unique_ptr<MockService> notifications_, gnome_, screensaver_;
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

// Tens of thousands of changes of the active window a second, and the tray
// held still for a moment meanwhile as on a busy machine: it answers at
// once all along, and ends in the state of the window left active.
TEST_F(SourcesE2E, AFloodOfActiveWindowChangesLeavesTheTrayResponsive) {
  ASSERT_TRUE(shows("眠れる"));
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  wm_.setFullscreen(video, true);
  wm_.setFullscreen(other, false);
  // A read that the tray leaves unanswered fails here rather than in 25 s.
  ASSERT_GE(sd_bus_set_method_call_timeout(bus_.get(), 10'000'000), 0);
  std::chrono::steady_clock::duration slowest{};
  long changes = 0;
  {
    ActiveWindowFlood flood(other, video);
    for (int pause = 0; pause < 3; ++pause) {
      ASSERT_TRUE(app_->process().kill(SIGSTOP));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_TRUE(app_->process().kill(SIGCONT));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < until) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string text = stringProperty(bus_.get(), "Text");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        ASSERT_NE(text.front(), '(') << text;
      }
    }
    changes = flood.stop();
  }
  EXPECT_GT(changes, 10'000) << "the flood was too slow to test anything";
  EXPECT_LT(slowest, kAnswerBound)
      << "a read took " << std::chrono::duration<double>(slowest).count() << " s under " << changes
      << " changes of the active window";
  ASSERT_TRUE(shows("起きている・画面も（自動：全画面）"));
  wm_.activate(other);
  ASSERT_TRUE(shows("眠れる"));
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
