// The settings-driven sources (full screen, media) in an App in this
// process, on the harness's private buses and Xvfb: a source that is off
// leaves nothing on the bus, the display or the descriptor table; one that
// is on starts and ends automatic sessions without a notification.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/app.h"
#include "linux/bus/bus.h"
#include "painting/painter.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/sources/loop_support.h"
#include "tests/sources/window_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

// How many match rules a connection has on the bus; -1 when the bus does not say.
long matchRules(sd_bus* bus, const std::string& unique) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.Debug.Stats", "GetConnectionStats", error.get(),
                         &reply, "s", unique.c_str()) < 0)
    return -1;
  // Releases the reply on every return below, including those that leave a container open.
  const BusMessage owned(reply);
  // The reply is a dictionary of names to variants; the loop walks it entry by entry until it
  // meets the one for match rules.
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return -1;
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0 || !key) return -1;
    std::uint32_t n = 0;
    if (std::string(key) == "MatchRules" && sd_bus_message_read(reply, "v", "u", &n) >= 0) return n;
    // The value has to be skipped first: sd-bus refuses to leave a container that still has unread
    // members.
    if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0) return -1;
  }
  return -1;
}

// The directory iterator holds a descriptor of its own while it counts, so the result is one too
// high each time. Only the difference between two calls means anything.
long openDescriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// As another program edits the settings: whole, in one rename.
void editSettings(bool fullscreen, bool media) {
  const std::filesystem::path file = settingsFile();
  std::filesystem::create_directories(file.parent_path());
  // The partial file lies in the same directory, so the rename stays within one file system and
  // replaces the settings in a single step.
  const std::filesystem::path partial = file.string() + ".edit";
  {
    // The inner block closes the stream, and so writes out its buffer, before the rename puts the
    // file in place.
    std::ofstream out(partial);
    out << "startAtLaunch=false\nwhileFullscreen=" << (fullscreen ? "true" : "false")
        << "\nwhileMedia=" << (media ? "true" : "false") << '\n';
  }
  std::filesystem::rename(partial, file);
}

Instant now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Runs App on a loop that moves only when the test drives it, through settle() or until(). App
// talks over session_; control_ is a second connection that asks the bus about the first from
// outside, so its own traffic adds nothing to the rules counted for unique_.
class AppSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok()) << "no X server";
    // Begins with no window active, whatever an earlier test left on the display.
    wm_.activate(0);
    std::filesystem::remove_all(settingsFile().parent_path());
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    ASSERT_TRUE(notifications_->ready());
    // A panel's watcher, so that the item is in a tray as on a desktop.
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    ASSERT_TRUE(watcher_->ready());
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    ASSERT_TRUE(gnome_->ready() && screensaver_->ready());
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    loop_.reset(e);
    session_ = openSessionBus();
    ASSERT_TRUE(session_);
    ASSERT_GE(sd_bus_attach_event(session_.get(), loop_.get(), 0), 0);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(session_.get(), &unique), 0);
    unique_ = unique;
    control_ = openSessionBus();
    ASSERT_TRUE(control_);
  }

  void TearDown() override {
    // App goes first, while the loop and the connection it was given still exist. It is null when
    // SetUp stopped early.
    if (app_) app_->applicationWillTerminate();
    app_.reset();
  }

  void start(bool fullscreen, bool media) {
    // Written before App is constructed, so the launch already finds these settings.
    editSettings(fullscreen, media);
    app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr, &AppIcon::cairoPainting());
    app_->applicationDidFinishLaunching();
    settle();
  }

  // Settings edited by another program, taken up at the periodic check.
  void edit(bool fullscreen, bool media) {
    editSettings(fullscreen, media);
    settle();  // the settings watch hears of it
    app_->tick();
    settle();
  }

  // Ends once 100 ms (100'000 µs) pass without an event, or when the loop fails. The flush then
  // sends what is still queued on the connection.
  void settle() {
    while (sd_event_run(loop_.get(), 100'000) > 0) {
    }
    sd_bus_flush(session_.get());
  }

  // App lives on this thread, so a plain wait would never let it react; the loop has to run
  // between looks at the condition.
  bool until(const std::function<bool()>& pred) { return runUntil(loop_.get(), pred); }

  std::string automatic() { return app_->controller().snapshot(now()).automatic; }

  bool rootFollowed() {
    return (wm_.allEventMasks(wm_.root()) & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0;
  }

  std::size_t posted() {
    const auto shown = postedNotifications(notifications_->bus());
    // An unreadable list counts as 1000, so that it cannot pass for "no notifications".
    return shown ? shown->size() : 1000;
  }

  ChildProcess player(const std::string& name, bool playing) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(KR_SOURCE_DIR) + "/tests/mocks/mpris_player.py", name};
    if (playing) argv.push_back("--playing");
    ChildProcess p(argv);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. Waiting for the name
    // means the player is on the bus before the test goes on.
    EXPECT_TRUE(
        waitForBusName(control_.get(), "org.mpris.MediaPlayer2." + name, std::chrono::seconds(20)));
    return p;
  }

  WindowManager wm_;
  std::unique_ptr<MockService> notifications_;
  std::unique_ptr<MockService> watcher_;
  std::unique_ptr<MockService> gnome_;
  std::unique_ptr<MockService> screensaver_;
  EventLoop loop_;
  Bus session_;
  Bus control_;
  std::string unique_;
  std::unique_ptr<App> app_;
};

TEST_F(AppSources, ASourceThatIsOffCostsNothing) {
  start(false, false);
  // Taken with both sources off, so whatever App keeps on the bus anyway is part of the baseline.
  const long rules = matchRules(control_.get(), unique_);
  const long descriptors = openDescriptors();
  // A count of -1 would make the comparisons below meaningless.
  ASSERT_GE(rules, 0);
  EXPECT_FALSE(rootFollowed());

  edit(true, true);
  // Two rules more than the baseline: from 5, say, it waits for exactly 7.
  EXPECT_TRUE(until([&] { return matchRules(control_.get(), unique_) == rules + 2; }))
      << "the player watch's rules";
  EXPECT_TRUE(rootFollowed());
  EXPECT_GT(openDescriptors(), descriptors) << "the display connection";

  edit(false, false);
  // Rules are removed by messages to the bus, so the count may fall only after some turns of the
  // loop.
  EXPECT_TRUE(until([&] { return matchRules(control_.get(), unique_) == rules; }))
      << "rules left on the bus: " << matchRules(control_.get(), unique_) << " for " << rules;
  EXPECT_TRUE(until([&] { return !rootFollowed(); })) << "the root still followed";
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(AppSources, FullScreenIsNotLookedForOnWayland) {
  // Set before App starts. The X server is still running, so a connection to it would succeed and
  // show up as an extra descriptor.
  const EnvVar wayland("XDG_SESSION_TYPE", "wayland");
  const long descriptors = [&] {
    start(false, false);
    return openDescriptors();
  }();
  edit(true, false);
  EXPECT_FALSE(rootFollowed());
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(AppSources, AFullScreenWindowKeepsTheMachineAwakeQuietly) {
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  start(true, false);
  // Anything told at launch is in this number; only later notifications make a difference.
  const std::size_t before = posted();
  wm_.setFullscreen(video, true);
  wm_.activate(video);
  ASSERT_TRUE(until([&] { return automatic() == "全画面"; }));
  // Left and entered again ten times in a moment.
  for (int i = 0; i < 10; ++i) {
    // The loop does not run during these switches, so App meets the whole burst at its next turn.
    wm_.activate(other);
    wm_.activate(video);
  }
  wm_.setFullscreen(other, false);
  ASSERT_TRUE(until([&] { return automatic() == "全画面"; }));
  // The display is kept as the setting says by default, once granted.
  ASSERT_TRUE(until([&] { return app_->controller().snapshot(now()).look == Look::display; }));
  const auto snapshot = app_->controller().snapshot(now());
  EXPECT_EQ(snapshot.stateText, "起きている・画面も（自動：全画面）");
  // The video window stays full screen; losing the active place is enough to end the session.
  wm_.activate(other);
  ASSERT_TRUE(until([&] { return !app_->controller().core().session(); }));
  EXPECT_EQ(app_->controller().snapshot(now()).automatic, "");
  // Gives a late notification time to arrive before the count.
  settle();
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

TEST_F(AppSources, APlayingPlayerKeepsTheMachineAwakeWhileTheSettingIsOn) {
  // Already playing when App starts, so the state has to be found at launch and not from a later
  // change.
  ChildProcess music = player("music", true);
  start(false, true);
  ASSERT_TRUE(until([&] { return automatic() == "再生中"; }));
  // Turned off while it plays: the source ends with its watch, once its
  // end has settled.
  edit(false, false);
  // Still there after the settling in edit(): the end is delayed, not immediate.
  EXPECT_EQ(automatic(), "再生中");
  ASSERT_TRUE(until([&] { return !app_->controller().core().session(); }));
  edit(false, true);
  ASSERT_TRUE(until([&] { return automatic() == "再生中"; }));
  // The setting stays on here; the session ends because the player itself goes away.
  music.stop();
  ASSERT_TRUE(until([&] { return !app_->controller().core().session(); }));
}

}  // namespace
}  // namespace kr::test
